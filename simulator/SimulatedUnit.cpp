// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUnit.h"
#include "simulator/SimulatedUnitFileBacking.h"
#include "simulator/SimulatedUnitState.h"

#include "device/AtomicFile.h"
#include "device/ExternalXml.h"

#include <atomic>
#include <cmath>

namespace
{
juce::uint32 fnv1a (const juce::String& text)
{
    juce::uint32 hash = 2166136261u;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ (juce::uint8) *p) * 16777619u;

    return hash;
}

// A little-endian bit writer for building data sheets: bit k of the stream is bit
// (k mod 8) of byte (k div 8).
struct BitWriter
{
    juce::MemoryBlock block { (size_t) SimulatedUnit::tedsSize, true };
    int position = 0;

    void write (juce::uint32 value, int numBits)
    {
        for (int i = 0; i < numBits; ++i, ++position)
            if (((value >> i) & 1) != 0)
                static_cast<juce::uint8*> (block.getData())[position / 8] |= (juce::uint8) (1 << (position % 8));
    }
};

int rawForLog (double value, double start, double tolerancePercent)
{
    return juce::roundToInt (std::log (value / start) / std::log (1.0 + 2.0 * tolerancePercent / 100.0));
}
} // namespace

//==============================================================================
bool SimulatedUnit::Identity::operator== (const Identity& o) const
{
    return productId == o.productId && firmwareVersion == o.firmwareVersion && numConfigurations == o.numConfigurations && locationId == o.locationId && interfaceClasses == o.interfaceClasses && hostAccess == o.hostAccess;
}

//==============================================================================
template <typename Fn>
auto SimulatedUnit::read (Fn&& fn) const
{
    const juce::ScopedLock sl (lock);

    if (file != nullptr)
    {
        const FileBacking::ScopedFileLock fileLock (*file);
        file->sync (*state);
        return fn (std::as_const (*state));
    }

    return fn (std::as_const (*state));
}

template <typename Fn>
void SimulatedUnit::modify (Fn&& fn)
{
    Identity before, after;

    {
        const juce::ScopedLock sl (lock);
        std::optional<FileBacking::ScopedFileLock> fileLock;
        bool writable = true;

        if (file != nullptr)
        {
            fileLock.emplace (*file);
            writable = file->sync (*state);
        }

        before = state->getIdentity();
        fn (*state);
        after = state->getIdentity();

        if (file != nullptr && writable)
            file->save (*state);
    }

    notifyIfIdentityChanged (before, after);
}

//==============================================================================
SimulatedUnit::SimulatedUnit()
    : state (std::make_unique<State>())
    , startTime (juce::Time::getMillisecondCounterHiRes() / 1000.0)
{
    // Two units are never plugged in at the same place: each new unit gets a port of
    // its own (bus 1, ports 1.1, 1.2 and so on) until a test or a file says otherwise.
    static std::atomic<juce::uint32> unitsMade { 0 };
    state->locationId = 0x01100000u + (unitsMade++ % 0xef) * 0x10000u;
}

SimulatedUnit::~SimulatedUnit() = default;

SimulatedUnit::Ptr SimulatedUnit::fromXml (const juce::String& xmlText, juce::String& error)
{
    juce::String refusal;
    const auto xml = ExternalXml::parse (xmlText, refusal);

    if (xml == nullptr)
    {
        error = "the unit description is not XML: " + refusal;
        return nullptr;
    }

    Ptr unit = new SimulatedUnit();

    if (! unit->state->fromXml (*xml, error))
        return nullptr;

    return unit;
}

SimulatedUnit::Ptr SimulatedUnit::openFile (const juce::File& f, juce::String& error)
{
    Ptr unit = new SimulatedUnit();
    unit->file = std::make_unique<FileBacking> (f);

    if (unit->file->getLockProblem().isNotEmpty())
    {
        error = unit->file->getLockProblem();
        return nullptr;
    }

    const FileBacking::ScopedFileLock fileLock (*unit->file);
    AtomicFile::removeStaleTemporaryFiles (f);

    if (! unit->file->load (*unit->state, error))
        return nullptr;

    return unit;
}

juce::uint32 SimulatedUnit::locationIdForFileName (const juce::String& fileName)
{
    // Shaped like a Linux location id: bus 1 in the top byte, then a port path whose
    // first port is never 0.
    const auto hash = fnv1a (fileName);
    return 0x01000000u | (((hash % 15u) + 1u) << 20) | ((hash >> 8) & 0x000fffffu);
}

juce::String SimulatedUnit::toXml() const
{
    return read ([] (const State& s)
                 { return s.toXml()->toString(); });
}

bool SimulatedUnit::saveAs (const juce::File& f)
{
    const juce::ScopedLock sl (lock);
    auto backing = std::make_unique<FileBacking> (f);

    if (backing->getLockProblem().isNotEmpty())
    {
        juce::Logger::writeToLog ("Simulated unit cannot write " + f.getFullPathName() + ": " + backing->getLockProblem());
        return false;
    }

    const FileBacking::ScopedFileLock fileLock (*backing);

    if (file != nullptr)
        file->sync (*state);

    if (! backing->save (*state))
        return false;

    file = std::move (backing);
    return true;
}

juce::File SimulatedUnit::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file != nullptr ? file->getFile() : juce::File();
}

void SimulatedUnit::notifyIfIdentityChanged (const Identity& before, const Identity& after)
{
    // Called without the lock: a listener (the bus) may well call back into the unit.
    // Both are taken under the lock of the one change, so the file is synced once.
    if (after != before)
        listeners.call ([this] (Listener& l)
                        { l.simulatedUnitIdentityChanged (*this); });
}

int SimulatedUnit::handleRequest (const Setup& setup, juce::uint8* data)
{
    if (setup.length > 0 && data == nullptr)
        return stall;

    Identity before, after;
    int result = stall;

    {
        const juce::ScopedLock sl (lock);
        std::optional<FileBacking::ScopedFileLock> fileLock;
        bool writable = true;

        if (file != nullptr)
        {
            fileLock.emplace (*file);
            writable = file->sync (*state);
        }

        before = state->getIdentity();
        bool changed = false;
        result = answer (*state, setup, data, changed);
        after = state->getIdentity();

        if (changed && file != nullptr && writable)
            file->save (*state);
    }

    notifyIfIdentityChanged (before, after);
    return result;
}

//==============================================================================
// Accessors of one field: of the unit, of an input, of an output or of a slot. A
// channel or slot that does not exist reads as zero and is not written.
template <typename Member>
auto SimulatedUnit::getField (Member member) const
{
    return read ([member] (const State& s)
                 { return s.*member; });
}

template <typename Member, typename Value>
void SimulatedUnit::setField (Member member, Value value)
{
    modify ([member, value] (State& s)
            { s.*member = value; });
}

template <typename Member>
auto SimulatedUnit::getChannelField (int channel, Member member) const
{
    return read ([=] (const State& s)
                 {
                     auto* field = State::channelField (const_cast<State&> (s), channel, member);
                     return field != nullptr ? *field : std::decay_t<decltype (*field)>(); });
}

template <typename Member, typename Value>
void SimulatedUnit::setChannelField (int channel, Member member, Value value)
{
    modify ([=] (State& s)
            {
                if (auto* field = State::channelField (s, channel, member))
                    *field = value; });
}

template <typename Member>
auto SimulatedUnit::getSlotField (int slot, Member member) const
{
    return read ([=] (const State& s)
                 { return juce::isPositiveAndBelow (slot, numSlots) ? s.slots[(size_t) slot].*member
                                                                    : std::decay_t<decltype (s.slots[0].*member)>(); });
}

SimulatedUnit::Identity SimulatedUnit::getIdentity() const
{
    return read ([] (const State& s)
                 { return s.getIdentity(); });
}

juce::uint16 SimulatedUnit::getProductId() const { return getField (&State::productId); }
void SimulatedUnit::setProductId (juce::uint16 id) { setField (&State::productId, id); }
juce::uint16 SimulatedUnit::getFirmwareVersion() const { return getField (&State::firmwareVersion); }
void SimulatedUnit::setFirmwareVersion (juce::uint16 version) { setField (&State::firmwareVersion, version); }
juce::uint16 SimulatedUnit::getFactoryFirmwareVersion() const { return getField (&State::factoryFirmwareVersion); }
void SimulatedUnit::setFactoryFirmwareVersion (juce::uint16 version) { setField (&State::factoryFirmwareVersion, version); }
void SimulatedUnit::setUpgradeFirmwareVersion (std::optional<juce::uint16> version) { setField (&State::upgradeFirmwareVersion, version); }

juce::MemoryBlock SimulatedUnit::getLastFirmwareDownload() const
{
    return read ([] (const State& s)
                 { return juce::MemoryBlock (s.lastDownload.data(), s.lastDownload.size()); });
}

juce::uint8 SimulatedUnit::getNumConfigurations() const { return getField (&State::numConfigurations); }
void SimulatedUnit::setNumConfigurations (juce::uint8 count) { setField (&State::numConfigurations, count); }
juce::uint32 SimulatedUnit::getLocationId() const { return getField (&State::locationId); }
void SimulatedUnit::setLocationId (juce::uint32 id)
{
    modify ([id] (State& s)
            {
                s.locationId = id;
                s.locationIdExplicit = true; });
}

juce::Array<juce::uint8> SimulatedUnit::getInterfaceClasses() const
{
    return read ([] (const State& s)
                 { return s.getInterfaceClasses(); });
}

SimulatedUnit::HostAccess SimulatedUnit::getHostAccess() const { return getField (&State::hostAccess); }
void SimulatedUnit::setHostAccess (HostAccess access) { setField (&State::hostAccess, access); }

void SimulatedUnit::setInterfaceClasses (std::optional<juce::Array<juce::uint8>> classes)
{
    setField (&State::interfaceClasses, classes);
}

//==============================================================================
juce::uint8 SimulatedUnit::getModuleCode (int slot) const { return getSlotField (slot, &State::Slot::code); }
juce::uint8 SimulatedUnit::getActualModuleType (int slot) const { return getSlotField (slot, &State::Slot::actualType); }

void SimulatedUnit::setModule (int slot, juce::uint8 code, std::optional<juce::uint8> actualType)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    modify ([=] (State& s)
            { s.fit (slot, (juce::uint8) (code & 0x0f), (juce::uint8) (actualType.value_or (code) & 0x0f)); });
}

int SimulatedUnit::getNumInputsForCode (juce::uint8 code) noexcept
{
    switch (code)
    {
        case 1:
        case 2:
        case 4:
        case 7:
        case 9:
            return 4;
        case 3:
        case 5:
        case 6:
        case 11:
            return 10;
        default:
            return 0;
    }
}

int SimulatedUnit::getNumOutputsForCode (juce::uint8 code) noexcept
{
    switch (code)
    {
        case 1:
        case 2:
        case 4:
        case 7:
        case 9:
            return 2;
        case 3:
        case 5:
        case 6:
        case 11:
            return 10;
        default:
            return 0;
    }
}

int SimulatedUnit::getNumInputs() const
{
    return read ([] (const State& s)
                 { return s.numInputs(); });
}

int SimulatedUnit::getNumOutputs() const
{
    return read ([] (const State& s)
                 { return s.numOutputs(); });
}

juce::uint8 SimulatedUnit::getModuleStatus() const
{
    return read ([] (const State& s)
                 { return s.getModuleStatus(); });
}

void SimulatedUnit::setModuleStatus (std::optional<juce::uint8> status) { setField (&State::moduleStatus, status); }

//==============================================================================
juce::uint8 SimulatedUnit::getMicGain (int input) const { return getChannelField (input, &State::Input::micGain); }
void SimulatedUnit::setMicGain (int input, juce::uint8 gain) { setChannelField (input, &State::Input::micGain, gain); }
juce::uint8 SimulatedUnit::getConstantCurrent (int input) const { return getChannelField (input, &State::Input::constantCurrent); }
void SimulatedUnit::setConstantCurrent (int input, juce::uint8 on) { setChannelField (input, &State::Input::constantCurrent, on); }
juce::uint8 SimulatedUnit::getAmpGain (int output) const { return getChannelField (output, &State::Output::ampGain); }
void SimulatedUnit::setAmpGain (int output, juce::uint8 gain) { setChannelField (output, &State::Output::ampGain, gain); }
juce::int32 SimulatedUnit::getOutputLimit (int output) const { return getChannelField (output, &State::Output::limit); }
void SimulatedUnit::setOutputLimit (int output, juce::int32 raw) { setChannelField (output, &State::Output::limit, raw); }
juce::uint8 SimulatedUnit::getHeadphoneMonitor (int slot) const { return getSlotField (slot, &State::Slot::headphoneMonitor); }

void SimulatedUnit::setHeadphoneMonitor (int slot, juce::uint8 select)
{
    modify ([=] (State& s)
            {
                if (juce::isPositiveAndBelow (slot, numSlots))
                    s.slots[(size_t) slot].headphoneMonitor = select; });
}

juce::uint8 SimulatedUnit::getClockSource() const { return getField (&State::clockSource); }
void SimulatedUnit::setClockSource (juce::uint8 source) { setField (&State::clockSource, source); }
juce::uint8 SimulatedUnit::getLockStatus() const { return getField (&State::lockStatus); }
void SimulatedUnit::setLockStatus (juce::uint8 locked) { setField (&State::lockStatus, locked); }
int SimulatedUnit::getLatency() const { return getField (&State::latencyMs); }

int SimulatedUnit::getLastReadLatency() const
{
    const juce::ScopedLock sl (lock);
    return state->latencyMs;
}

void SimulatedUnit::setLatency (int milliseconds) { setField (&State::latencyMs, juce::jlimit (0, maxLatencyMs, milliseconds)); }

//==============================================================================
juce::MemoryBlock SimulatedUnit::getCalibrationBlock() const
{
    return read ([] (const State& s)
                 { return juce::MemoryBlock (s.calibration.data(), s.calibration.size()); });
}

void SimulatedUnit::setCalibrationBlock (const juce::MemoryBlock& block)
{
    modify ([&block] (State& s)
            {
                s.calibration.fill (0);
                block.copyTo (s.calibration.data(), 0, juce::jmin (block.getSize(), s.calibration.size())); });
}

void SimulatedUnit::setCustomName (const juce::String& name)
{
    modify ([&name] (State& s)
            { s.writeCustomName (name); });
}

juce::String SimulatedUnit::getCustomName() const
{
    return read ([] (const State& s)
                 {
                     auto begin = reinterpret_cast<const char*> (s.calibration.data() + 4);
                     auto end = std::find (begin, begin + 16, 0);
                     return juce::String::fromUTF8 (begin, (int) (end - begin)); });
}

//==============================================================================
void SimulatedUnit::setTeds (int input, std::optional<juce::MemoryBlock> block)
{
    if (block.has_value())
        block->setSize (tedsSize, true);

    modify ([&] (State& s)
            { if (auto* in = s.input (input)) in->teds = block; });
}

std::optional<juce::MemoryBlock> SimulatedUnit::getTeds (int input) const
{
    return read ([input] (const State& s) -> std::optional<juce::MemoryBlock>
                 { auto* in = s.input (input); return in != nullptr ? in->teds : std::nullopt; });
}

juce::MemoryBlock SimulatedUnit::makeMicrophoneTeds (juce::uint32 serialNumber)
{
    BitWriter w;

    // Basic TEDS: manufacturer, model, version letter (Chr5 "B"), version number, serial.
    w.write (43, 14);
    w.write (4189, 15);
    w.write (2, 5);
    w.write (1, 6);
    w.write (serialNumber, 24);

    // Selector 0 and template 27, microphone with built-in preamplifier.
    w.write (0, 2);
    w.write (27, 8);

    w.write (0, 1);                                               // one sensitivity
    w.write ((juce::uint32) rawForLog (0.05, 0.00001, 0.01), 16); // 50 mV/Pa
    w.write ((juce::uint32) rawForLog (251.0, 0.35, 1.75), 8);    // reference frequency
    w.write (0, 2);                                               // prepolarized
    w.write (0, 1);                                               // no test gain
    w.write (0, 2);                                               // free field
    w.write (1, 2);                                               // 1/2 inch
    w.write (20, 8);                                              // equivalent volume 20 mm^3
    w.write (0, 1);                                               // no transfer function
    w.write (0, 1);                                               // positive polarity
    w.write (10287, 16);                                          // calibrated on 2 March 2026
    w.write (22u | (18u << 5) | (14u << 10), 15);                 // initials "VRN"
    w.write (365, 12);                                            // calibration period in days
    w.write (0, 11);                                              // measurement location

    // Selector 3 ends the data sheet; the rest of the memory reads as zeros.
    w.write (3, 2);
    return w.block;
}

//==============================================================================
void SimulatedUnit::setMeterLevel (bool output, int channel, std::optional<double> level)
{
    const juce::ScopedLock sl (lock);

    if (level.has_value())
        state->pinnedLevels[{ output, channel }] = *level;
    else
        state->pinnedLevels.erase ({ output, channel });
}

void SimulatedUnit::setMeterTime (std::optional<double> seconds)
{
    const juce::ScopedLock sl (lock);
    state->meterTime = seconds;
}

double SimulatedUnit::getMeterLevel (bool output, int channel) const
{
    const juce::ScopedLock sl (lock);
    return state->meterLevel (output, channel, juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime);
}

//==============================================================================
juce::uint16 SimulatedUnit::getModuleRegister (int slot, juce::uint8 address) const
{
    return read ([=] (const State& s)
                 {
                     if (! juce::isPositiveAndBelow (slot, numSlots))
                         return (juce::uint16) 0;

                     auto& regs = s.slots[(size_t) slot].registers;
                     auto found = regs.find (address);
                     return found != regs.end() ? found->second : (juce::uint16) 0; });
}

void SimulatedUnit::setModuleRegister (int slot, juce::uint8 address, juce::uint16 value)
{
    modify ([=] (State& s)
            { if (juce::isPositiveAndBelow (slot, numSlots)) s.slots[(size_t) slot].registers[address] = value; });
}

int SimulatedUnit::getModuleResetCount (int slot) const
{
    return getSlotField (slot, &State::Slot::resets);
}

juce::MemoryBlock SimulatedUnit::readModuleFlash (int slot, juce::uint32 address, size_t size) const
{
    return read ([=] (const State& s)
                 {
                     juce::MemoryBlock out (size);

                     for (size_t i = 0; i < size; ++i)
                         out[i] = (char) (juce::isPositiveAndBelow (slot, numSlots) ? State::readFlash (s.slots[(size_t) slot].flash, address + (juce::uint32) i) : 0xff);

                     return out; });
}

juce::MemoryBlock SimulatedUnit::readExtendedFlash (juce::uint32 address, size_t size) const
{
    return read ([=] (const State& s)
                 {
                     juce::MemoryBlock out (size);

                     for (size_t i = 0; i < size; ++i)
                         out[i] = (char) State::readFlash (s.extendedFlash, address + (juce::uint32) i);

                     return out; });
}

//==============================================================================
void SimulatedUnit::addListener (Listener* l) { listeners.add (l); }
void SimulatedUnit::removeListener (Listener* l) { listeners.remove (l); }
