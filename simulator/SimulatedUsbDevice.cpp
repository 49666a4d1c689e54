// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUsbDevice.h"

#include <cmath>

namespace
{
std::atomic<int> processInFlight { 0 };
std::atomic<int> processOverlaps { 0 };

// Counts a transfer in flight for as long as it lives.
struct InFlight
{
    // The process-wide counters need no parameter because every device shares them. The transfer
    // holds one of these from its first statement to its return, so the simulated latency counts
    // as time in flight.
    InFlight (std::atomic<int>& count, std::atomic<int>& maximum, std::atomic<int>& overlapCount)
        : deviceCount (count)
    {
        // Taking the value from the increment itself gives two transfers that start together
        // different counts, so one of them sees the overlap.
        const auto now = ++deviceCount;

        if (now > 1)
            ++overlapCount;

        // A failed exchange reloads seen, so the loop ends once this count is stored or another
        // thread has stored one at least as high. The maximum therefore never goes down.
        for (auto seen = maximum.load(); now > seen && ! maximum.compare_exchange_weak (seen, now);)
        {
        }

        // Counts starts, not pairs: three transfers that all overlap add 2.
        if (++processInFlight > 1)
            ++processOverlaps;
    }

    ~InFlight()
    {
        --deviceCount;
        --processInFlight;
    }

    std::atomic<int>& deviceCount;
};
// Fields at -1 match anything.
bool matches (const SimulatedUsbDevice::Fault& f, const SimulatedUnit::Setup& setup)
{
    // Actual values come from unsigned bytes or a 0/1 flag, so a negative wanted value cannot
    // clash with a real one.
    auto fits = [] (int wanted, int actual)
    { return wanted < 0 || wanted == actual; };

    return fits (f.request, setup.request) && fits (f.selector, setup.getSelector()) && fits (f.channel, setup.getChannel()) && fits (f.entity, setup.getEntity()) && fits (f.direction, setup.isDeviceToHost() ? 1 : 0);
}
} // namespace

//==============================================================================
SimulatedUsbDevice::SimulatedUsbDevice (SimulatedUnit::Ptr u)
    : unit (std::move (u))
    , identity (unit->getIdentity())
{
}

SimulatedUsbDevice::~SimulatedUsbDevice() = default;

int SimulatedUsbDevice::controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value,
                                         juce::uint16 index, juce::uint8* data, juce::uint16 length, int timeoutMs)
{
    const InFlight transfer (inFlight, maxInFlight, overlaps);
    const SimulatedUnit::Setup setup { requestType, request, value, index, length };
    const bool keepRecord = recording.load();

    Record record;
    record.setup = setup;
    record.thread = juce::Thread::getCurrentThreadId();

    if (keepRecord && ! setup.isDeviceToHost() && data != nullptr)
        record.dataOut = juce::MemoryBlock (data, length);

    // A latency that changes while the transfer waits applies to it: a unit that
    // comes back answers the request it holds. An unplug or a give-up ends the wait,
    // as a real bus fails the transfer in flight. The wait starts from the latency the
    // unit last read (its request reads the file once); only a transfer that really
    // waits reads the file again, to see a new latency.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    const auto limit = juce::jmax (0, timeoutMs);
    auto latency = juce::jmax (latencyMs.load(), unit->getLastReadLatency());

    for (;;)
    {
        const auto left = began + juce::jmin (latency, limit) - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0.0 || unplugged.load() || abandoned.load())
            break;

        // In short steps, so that a new latency is seen.
        wakeUp.wait (juce::jlimit (1, 10, (int) std::ceil (left)));
        latency = juce::jmax (latencyMs.load(), unit->getLatency());
    }

    const auto timedOut = latency > limit;

    // Which rule, if any, takes this transfer.
    std::optional<Fault> fault;

    {
        const juce::ScopedLock sl (recordLock);

        for (auto& active : faults)
        {
            const auto& f = active.fault;

            if (! matches (f, setup))
                continue;

            const auto n = ++active.matches;

            if (n >= f.occurrence && (f.times == 0 || n < f.occurrence + f.times))
            {
                fault = f;
                break;
            }
        }
    }

    int result = 0;
    const bool toControlInterface = (requestType & 0x1f) == 0x01 && (index & 0xff) == 0;
    const bool heldByKernel = toControlInterface && identity.hostAccess == SimulatedUnit::HostAccess::kernelDriver;

    if (unplugged.load())
    {
        result = errorNoDevice;
    }
    else if (abandoned.load())
    {
        result = errorInterrupted;
    }
    else if (heldByKernel)
    {
        result = errorBusy;
        refusedAsBusy = true;
    }
    else if (timedOut)
    {
        result = errorTimeout;
    }
    else if (fault.has_value() && fault->shortBy <= 0)
    {
        result = fault->error;
    }
    else if (setup.isDeviceToHost() && fault.has_value())
    {
        // The unit answers in full, but fewer bytes reach the host's buffer.
        juce::HeapBlock<juce::uint8> reply ((size_t) juce::jmax (1, (int) length), true);
        result = unit->handleRequest (setup, reply);

        if (result > 0)
        {
            result = juce::jmax (0, result - fault->shortBy);
            std::memcpy (data, reply, (size_t) result);
        }
    }
    else
    {
        result = unit->handleRequest (setup, data);
    }

    if (keepRecord && setup.isDeviceToHost() && result > 0)
        record.dataIn = juce::MemoryBlock (data, (size_t) result);

    record.result = result;

    const juce::ScopedLock sl (recordLock);

    if (result == errorNoDevice)
        lastError = "the simulated unit was unplugged";
    else if (result == errorInterrupted)
        lastError = "the transfer was given up";
    else if (heldByKernel && result == errorBusy)
        lastError = "interface 0 is held by the kernel's USB audio driver snd-usb-audio (simulated)";
    else if (result == errorTimeout)
        lastError = "the simulated unit did not answer in time";
    else if (result < 0)
        lastError = fault.has_value() ? "simulated fault" : "the simulated unit stalled the request";

    if (keepRecord)
        records.push_back (std::move (record));

    return result;
}

juce::String SimulatedUsbDevice::describeLastError() const
{
    const juce::ScopedLock sl (recordLock);
    return lastError;
}

UsbDevice::AccessProblem SimulatedUsbDevice::getAccessProblem() const
{
    // Stays set once a transfer was refused as busy, even if later ones succeed.
    return refusedAsBusy.load() ? AccessProblem::heldByKernelDriver : AccessProblem::none;
}

//==============================================================================
std::vector<SimulatedUsbDevice::Record> SimulatedUsbDevice::getRecords() const
{
    const juce::ScopedLock sl (recordLock);
    return records;
}

void SimulatedUsbDevice::clearRecords()
{
    const juce::ScopedLock sl (recordLock);
    records.clear();
}

int SimulatedUsbDevice::countRequests (int selector, int entity) const
{
    const juce::ScopedLock sl (recordLock);
    int count = 0;

    for (auto& r : records)
        if ((selector < 0 || r.setup.getSelector() == selector) && (entity < 0 || r.setup.getEntity() == entity))
            ++count;

    return count;
}

//==============================================================================
void SimulatedUsbDevice::addFault (const Fault& fault)
{
    const juce::ScopedLock sl (recordLock);
    // Matches count from this moment; earlier transfers do not bring the rule closer to firing.
    faults.push_back ({ fault, 0 });
}

void SimulatedUsbDevice::clearFaults()
{
    const juce::ScopedLock sl (recordLock);
    faults.clear();
}

void SimulatedUsbDevice::failRequest (int selector, int error, int occurrence)
{
    Fault f;
    f.selector = selector;
    f.error = error;
    f.occurrence = occurrence;
    addFault (f);
}

void SimulatedUsbDevice::setLatency (int milliseconds)
{
    latencyMs = juce::jmax (0, milliseconds);
}

int SimulatedUsbDevice::getProcessOverlapCount() noexcept { return processOverlaps.load(); }
// Clears the tally but not the number in flight, so a transfer still running counts against the
// next one.
void SimulatedUsbDevice::resetProcessOverlapCount() noexcept { processOverlaps = 0; }

void SimulatedUsbDevice::unplug()
{
    unplugged = true;
    wakeUp.signal();
}

void SimulatedUsbDevice::abandonTransfers()
{
    abandoned = true;
    wakeUp.signal();
}
