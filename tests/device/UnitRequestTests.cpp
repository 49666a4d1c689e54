// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedUnits.h"

#include "device/TyxXUInterfaceUsb.h"
#include "simulator/SimulatedUsbDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vorn::test::LogCapture;

namespace
{
/** A unit built straight on a simulated device: an A module in slot 0 and a TDM
    module in slot 1 unless told otherwise. */
struct UnitFixture
{
    // The parameters exist so a test can name its hardware in one line. The configuration count is
    // set before makeUnit() runs, so the device and unit are built on a simulated unit that is
    // already fully described. A test that changes modules or interfaces afterwards has to call
    // makeUnit() itself.
    explicit UnitFixture (juce::uint16 firmware = 0x4830, juce::uint8 slot0 = 1, juce::uint8 slot1 = 6,
                          juce::uint8 configurations = 2)
        : simulated (vorn::test::makeSimulatedUnit (0x14a00000, firmware, slot0, slot1))
    {
        simulated->setNumConfigurations (configurations);
        makeUnit();
    }

    /** A fresh device and unit, with what the simulated unit reports now. */
    void makeUnit()
    {
        // Replaces the pointers, so faults queued through the old device and references taken to
        // the old unit do not carry over. Call this before failAll() or before keeping a reference
        // to the unit. The device comes first because the unit's constructor takes it.
        device = new SimulatedUsbDevice (simulated);
        unit = new TyxXUInterfaceUsb (device, lock);

        // The modules are built from what the simulated unit holds, not by asking over the wire.
        // That keeps the transfer records empty at the start of a test, which the exact record
        // counts below depend on.
        auto first = TyxModule::create (simulated->getModuleCode (0), 0, simulated->getActualModuleType (0), 0, 0, 0);
        // The second module's channels start where the first one's end, so this has to run while
        // first still owns its module; release() empties it. With an A module in slot 0 (4 inputs,
        // 2 outputs) the second starts at input 4 and output 2.
        auto second = TyxModule::create (simulated->getModuleCode (1), 1, simulated->getActualModuleType (1), 0,
                                         first->numInputs, first->numOutputs);
        // release() hands each module over to the unit's list. Adding slot 0 first keeps a
        // module's place in the list equal to its slot number.
        unit->modules.add (first.release());
        unit->modules.add (second.release());
    }

    /** Every later transfer fails, or comes back short by shortBy bytes. */
    void failAll (int error, int shortBy = 0)
    {
        SimulatedUsbDevice::Fault fault;
        // Zero sets no limit on how often the fault strikes, so one call covers a test that sends
        // several requests. With error left at 0, the transfer itself succeeds and just the reply
        // is cut short by shortBy.
        fault.times = 0;
        fault.error = error;
        fault.shortBy = shortBy;
        device->addFault (fault);
    }

    // Declared ahead of the other members, so it exists before the constructor body hands it to
    // the unit through makeUnit().
    std::shared_ptr<juce::CriticalSection> lock = std::make_shared<juce::CriticalSection>();
    SimulatedUnit::Ptr simulated;
    SimulatedUsbDevice::Ptr device;
    TyxXUInterface::Ptr unit;
};

// Copies the block into a vector so that EXPECT_EQ compares the contents and prints the bytes when
// they differ. An empty block gives an empty vector, which is what the read cases expect for their
// outgoing data.
std::vector<juce::uint8> bytesOf (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const juce::uint8*> (block.getData());
    return { p, p + block.getSize() };
}
} // namespace

//==============================================================================
TEST (TyxXUInterface, EachKindOfRequestHasItsWireForm)
{
    struct Case
    {
        const char* name;
        std::function<juce::String (TyxXUInterface&)> run;
        juce::uint8 requestType, request;
        // The setup fields are written out as they must appear on the wire, not computed from the
        // arguments, so a change in how the unit packs them shows up here. The selector fills the
        // high byte of value and the channel the low byte, while the entity fills the high byte of
        // index: entity A1, selector 82, channel 3 becomes value 8203 and index A100.
        juce::uint16 value, index, length;
        std::vector<juce::uint8> sent; // host-to-device data
        bool accepted;                 // by the simulated firmware
    };

    // Requests to module 1 carry the same selector as those to module 0 with the top bit added: a
    // reset is 01 for module 0 and 81 for module 1, a register 03 and 83. Register d0 of module 1
    // is thus value 83D0. Data goes out low byte first, so BEEF is sent as EF BE, and a flash
    // address keeps its low three bytes: 89123456 is sent as 56 34 12.
    const Case cases[] = {
        { "set MIC gain 3", [] (TyxXUInterface& u)
          { juce::uint8 g = 20; return u.setRequest (0xA1, 0x82, 3, &g, 1, "MIC gain 3"); },
          0x21,
          0x01,
          0x8203,
          0xA100,
          1,
          { 20 },
          true },
        { "get TEDS 1", [] (TyxXUInterface& u)
          { juce::uint8 b[128]; return u.getRequest (0xA1, 0x85, 1, b, 128, "TEDS 1"); },
          0xA1,
          0x01,
          0x8501,
          0xA100,
          128,
          {},
          true },
        { "reset module 0", [] (TyxXUInterface& u)
          { return u.resetModule (0); },
          0x21,
          0x01,
          0x0100,
          0xA400,
          1,
          { 0 },
          true },
        { "reset module 1", [] (TyxXUInterface& u)
          { return u.resetModule (1); },
          0x21,
          0x01,
          0x8100,
          0xA400,
          1,
          { 0 },
          true },
        { "read register 1/d0", [] (TyxXUInterface& u)
          { juce::uint16 v = 0; return u.readModuleRegister (1, 0xD0, v); },
          0xA1,
          0x01,
          0x83D0,
          0xA400,
          2,
          {},
          true },
        { "write register 0/12", [] (TyxXUInterface& u)
          { return u.writeModuleRegister (0, 0x12, 0xBEEF); },
          0x21,
          0x01,
          0x0312,
          0xA400,
          2,
          { 0xEF, 0xBE },
          true },
        { "flash address", [] (TyxXUInterface& u)
          { return u.setModuleFlashAddress (0x89123456); },
          0x21,
          0x01,
          0x0400,
          0xA400,
          3,
          { 0x56, 0x34, 0x12 },
          true },
        { "clock source", [] (TyxXUInterface& u)
          { juce::uint8 s = 0; return u.getClockSource (s); },
          0xA1,
          0x01,
          0x8B00,
          0xA100,
          1,
          {},
          true },
        { "actual module types", [] (TyxXUInterface& u)
          { return u.getActualModuleTypes().size() == 2 ? juce::String() : "empty"; },
          0xA1,
          0x01,
          0x9100,
          0xA100,
          1,
          {},
          true },
        { "raw request", [] (TyxXUInterface& u)
          { const juce::uint8 b[2] = { 7, 8 }; return u.sendRequest (0x21, 0x55, 0x1234, 3, b, 2); },
          0x21,
          0x55,
          0x1234,
          0x0003,
          2,
          { 7, 8 },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each case leaves exactly one transfer to look at, and no state from an
        // earlier case can help a later one pass.
        UnitFixture f;
        const auto error = c.run (*f.unit);
        // The raw request is refused by the simulated firmware, yet it is still recorded, so its
        // wire form is checked like the rest. Here a refusal is a result to compare, not a reason
        // to stop.
        EXPECT_EQ (error.isEmpty(), c.accepted) << error;

        auto records = f.device->getRecords();
        // An ASSERT and not an EXPECT, because records[0] is read next; with no record the test
        // has to end here.
        ASSERT_EQ (records.size(), 1u);
        const auto& setup = records[0].setup;
        EXPECT_EQ (setup.requestType, c.requestType);
        EXPECT_EQ (setup.request, c.request);
        EXPECT_EQ (setup.value, c.value);
        EXPECT_EQ (setup.index, c.index);
        EXPECT_EQ (setup.length, c.length);
        EXPECT_EQ (bytesOf (records[0].dataOut), c.sent);
    }
}

TEST (TyxXUInterface, TheFirmwareAcceptsEveryRequestAsSent)
{
    // An A module (inputs 0-3, outputs 0-1) and a TDM module (inputs 4-13, outputs 2-11).
    struct Case
    {
        const char* what;
        bool set;
        juce::uint8 entity, selector, channel;
        // The length must be exactly what the firmware expects for the selector, as a wrong one is
        // answered with a stall.
        juce::uint16 length;
    };

    // The meter lengths follow from the two modules together, which have 12 outputs and 14 inputs.
    // Peak meters take 4 bytes a channel, 12 x 4 = 48 and 14 x 4 = 56; mean square meters take 8,
    // 12 x 8 = 96 and 14 x 8 = 112. Other modules in the fixture would need other lengths here.
    const Case cases[] = {
        { "MIC gain 3", true, 0xA1, 0x82, 3, 1 },
        { "MIC gain 3", false, 0xA1, 0x82, 3, 1 },
        { "CCP 0", true, 0xA1, 0x83, 0, 1 },
        { "CCP 0", false, 0xA1, 0x83, 0, 1 },
        { "AMP gain 1", true, 0xA1, 0x84, 1, 1 },
        { "TEDS 0", false, 0xA1, 0x85, 0, 128 },
        { "calibration flash block", false, 0xA1, 0x89, 0x7F, 32 },
        { "module types", false, 0xA1, 0x8A, 0, 1 },
        { "clock source 1", true, 0xA1, 0x8B, 0, 1 },
        { "lock status", false, 0xA1, 0x8D, 0, 1 },
        { "headphone monitor", false, 0xA1, 0x8F, 0, 1 },
        { "output level limit 1", false, 0xA1, 0x90, 1, 4 },
        { "actual module types", false, 0xA1, 0x91, 0, 1 },
        { "output peak meters", false, 0xA1, 0xA0, 0, 48 },
        { "input peak meters", false, 0xA1, 0xA1, 0, 56 },
        { "mean square meters", false, 0xA1, 0xA2, 0, 96 },
        { "mean square meters", false, 0xA1, 0xA3, 0, 112 },
    };

    // One unit serves all the cases, so they also show that no request upsets the ones after it.
    UnitFixture f;
    auto& unit = f.unit;
    auto& simulated = f.simulated;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.set ? "set " : "get ") + c.what);
        juce::HeapBlock<juce::uint8> data (c.length, true);
        // This is the payload of the one-byte set requests, so "clock source 1" really selects 1.
        // The remaining bytes are zero, and get requests use the same block for their reply.
        data[0] = 1;

        auto error = c.set ? unit->setRequest (c.entity, c.selector, c.channel, data, c.length, c.what)
                           : unit->getRequest (c.entity, c.selector, c.channel, data, c.length, c.what);
        EXPECT_TRUE (error.isEmpty()) << error;
    }

    juce::uint16 value = 0;
    EXPECT_TRUE (unit->writeModuleRegister (1, 0xD0, 0x1234).isEmpty());
    EXPECT_TRUE (unit->readModuleRegister (1, 0xD0, value).isEmpty());
    EXPECT_EQ (value, 0x1234);
    // Looks into the simulated unit directly. Reading back through the unit alone would also
    // succeed if the write and the read both swapped the bytes, since the two swaps would cancel
    // out.
    EXPECT_EQ (simulated->getModuleRegister (1, 0xD0), 0x1234);
    EXPECT_TRUE (unit->resetModule (1).isEmpty());
    EXPECT_EQ (simulated->getModuleResetCount (1), 1);
}

TEST (TyxXUInterface, RepliesArriveLittleEndianAndSlotZeroFirst)
{
    // The two slots hold different types, 7 and 9, so an answer in the wrong order cannot match.
    // The register values serve the same purpose for byte order: 1234 would come back as 3412.
    UnitFixture f (0x4830, 7, 9);
    f.simulated->setModuleRegister (1, 0x05, 0x1234);

    juce::uint16 value = 0;
    EXPECT_TRUE (f.unit->readModuleRegister (1, 0x05, value).isEmpty());
    EXPECT_EQ (value, 0x1234);
    EXPECT_EQ (f.unit->getActualModuleTypes(), (juce::Array<juce::uint8> { 7, 9 }));

    // The write is checked in the simulated unit and the read above starts from a value set there,
    // so each direction is tested without relying on the other.
    EXPECT_TRUE (f.unit->writeModuleRegister (1, 0x07, 0xA55A).isEmpty());
    EXPECT_EQ (f.simulated->getModuleRegister (1, 0x07), 0xA55A);
}

//==============================================================================
TEST (TyxXUInterface, FailuresGiveTheirTextAndLogItOnce)
{
    struct Case
    {
        const char* name;
        // The number in the expected text is this result printed as 32-bit hex, so a negative code
        // shows in two's complement: -4 reads fffffffc and -9 reads fffffff7. In the short-reply
        // case the transfer reports no error, and the unit itself turns the missing byte into
        // ffffffff, -1, with no words from the device after it.
        int error;   // the transfer's result
        int shortBy; // or a reply this many bytes short
        bool set;
        const char* expected;
    };

    const Case cases[] = {
        { "set, no device", UsbDevice::errorNoDevice, 0, true, "Error setting MIC gain 3: Error fffffffc (the simulated unit was unplugged)" },
        { "get, stall", UsbDevice::errorPipe, 0, false, "Error getting MIC gain 3: Error fffffff7 (simulated fault)" },
        { "get, busy", UsbDevice::errorBusy, 0, false, "Error getting MIC gain 3: Error fffffffa (simulated fault)" },
        { "set, timeout", UsbDevice::errorTimeout, 0, true, "Error setting MIC gain 3: Error fffffff9 (the simulated unit did not answer in time)" },
        { "get, short reply", 0, 1, false, "Error getting MIC gain 3: Error ffffffff" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        // Created after the fixture, so lines logged while the unit is built are not counted.
        LogCapture log;
        f.failAll (c.error, c.shortBy);

        juce::uint8 gain = 9;
        const auto error = c.set ? f.unit->setRequest (0xA1, 0x82, 3, &gain, 1, "MIC gain 3")
                                 : f.unit->getRequest (0xA1, 0x82, 3, &gain, 1, "MIC gain 3");

        EXPECT_EQ (error, juce::String (c.expected));

        // A time-out also says, once, that the unit stopped answering.
        auto lines = log.getLines();
        // Removing a line that is not there changes nothing, so the same check serves all the
        // cases. What is left has to be exactly the returned text, one line.
        lines.removeString (f.unit->getDescription() + " stopped answering; polling it once a second");
        EXPECT_EQ (lines, juce::StringArray (c.expected)) << "logged once";
    }
}

TEST (TyxXUInterface, PollsOfAUnitThatStoppedAnsweringBackOffUntilItAnswers)
{
    UnitFixture f;
    const auto poll = TyxXUInterface::RequestKind::poll;
    const auto stopped = f.unit->getDescription() + " stopped answering; polling it once a second";
    const auto back = f.unit->getDescription() + " answers again";
    juce::uint8 gain = 0;

    // Slower than a poll waits, but within the time-out of any other request.
    f.simulated->setLatency (TyxXUInterface::pollTimeoutMs + 100);

    {
        LogCapture log;
        EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", poll).isNotEmpty());
        EXPECT_FALSE (f.unit->isAnswering());
        // Shows that the poll really went out and timed out, and was not turned away before it was
        // sent.
        EXPECT_EQ (f.device->getRecords().back().result, UsbDevice::errorTimeout);
        EXPECT_TRUE (log.getLines().contains (stopped));
    }

    {
        // Until the next try is due, polls are not sent and log nothing.
        LogCapture log;
        // The count taken here is the baseline: the two refused polls must leave it unchanged, and
        // the normal request below must raise it by exactly one.
        const auto sent = f.device->getRecords().size();
        EXPECT_FALSE (f.unit->mayPoll());
        EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", poll).isNotEmpty());
        juce::uint16 value = 0;
        // A register read normally logs its own line, even when it fails. Held back as a poll it
        // must not, or a display that polls registers would fill the log while the unit is silent.
        EXPECT_TRUE (f.unit->readModuleRegister (1, 0x07, value, poll).isNotEmpty());
        EXPECT_EQ (f.device->getRecords().size(), sent);
        EXPECT_TRUE (log.getLines().isEmpty()) << log.getLines().joinIntoString ("\n");

        // What the user asks for still goes out, with the full time-out.
        EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0").isEmpty());
        EXPECT_EQ (f.device->getRecords().size(), sent + 1);
    }

    // That answer brought it back; a unit silent again is tried once a second.
    EXPECT_TRUE (f.unit->isAnswering());
    // This poll puts the unit back into the silent state outside any LogCapture, so the "stopped
    // answering" line it causes is not counted in the block below.
    EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", poll).isNotEmpty());
    EXPECT_FALSE (f.unit->isAnswering());

    // Waits on mayPoll() itself and not for a fixed time, so the test goes on as soon as the next
    // try is due.
    while (! f.unit->mayPoll())
        juce::Thread::sleep (10);

    {
        LogCapture log;
        const auto sent = f.device->getRecords().size();
        EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", poll).isNotEmpty());
        EXPECT_EQ (f.device->getRecords().size(), sent + 1) << "one try";
        // A failed try starts the wait anew. Without that, each poll after the first second would
        // be sent and would hold the caller up for its whole wait.
        EXPECT_FALSE (f.unit->mayPoll());
        EXPECT_TRUE (log.getLines().isEmpty()) << "a failed try says nothing new";
    }

    f.simulated->setLatency (0);

    while (! f.unit->mayPoll())
        juce::Thread::sleep (10);

    // The capture starts after the unit was already known to be silent, so the return line is the
    // one message to expect. The equality also fails if the line is logged twice.
    LogCapture log;
    EXPECT_TRUE (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", poll).isEmpty());
    EXPECT_TRUE (f.unit->isAnswering());
    EXPECT_EQ (log.getLines(), juce::StringArray (back));
}

TEST (TyxXUInterface, AfterAWholeTimeOutOnlyThePollsAreHeldBackAndAnyAnswerEndsIt)
{
    UnitFixture f;
    juce::uint8 gain = 0;
    constexpr auto poll = TyxXUInterface::RequestKind::poll;
    const auto request = [&] (TyxXUInterface::RequestKind kind)
    { return f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", kind); };
    // Sleeps 50 ms longer than the retry interval, so the next poll is sure to be due.
    const auto tryIsDue = []
    { juce::Thread::sleep (TyxXUInterface::pollRetryMs + 50); };
    // The first value outlasts even a normal request and so brings on the silent state. The second
    // is too slow for a poll's usual wait but well within the whole time-out.
    const auto silent = UsbDevice::transferTimeoutMs + 500;
    const auto slow = TyxXUInterface::pollTimeoutMs + 50;

    f.simulated->setLatency (silent);
    EXPECT_TRUE (request (TyxXUInterface::RequestKind::normal).isNotEmpty());
    // isSilent() is a stronger state than not answering: it takes a whole time-out waited in vain,
    // while a poll that gives up early merely makes isAnswering() false.
    EXPECT_TRUE (f.unit->isSilent());

    // A poll is not sent until its try is due...
    auto sent = f.device->getRecords().size();
    EXPECT_TRUE (request (poll).isNotEmpty());
    EXPECT_EQ (f.device->getRecords().size(), sent);

    // ...and that try waits the whole time-out, so a unit back but slow is found again.
    f.simulated->setLatency (slow);
    tryIsDue();
    LogCapture log;
    // With this latency a poll keeping its usual short wait would fail by 50 ms, so an answer here
    // proves that the try waited longer.
    EXPECT_TRUE (request (poll).isEmpty());
    EXPECT_EQ (f.device->getRecords().size(), sent + 1);
    EXPECT_FALSE (f.unit->isSilent());
    EXPECT_TRUE (log.getLines().joinIntoString ("\n").contains ("answers again"));

    // A user's or the library's request is always sent and waits its whole time-out:
    // the first answer ends the silent state for every request.
    f.simulated->setLatency (silent);
    EXPECT_TRUE (request (TyxXUInterface::RequestKind::normal).isNotEmpty());
    EXPECT_TRUE (f.unit->isSilent());
    f.simulated->setLatency (slow);
    // Counted anew, because the poll and the normal request since the last count each added a
    // transfer.
    sent = f.device->getRecords().size();
    EXPECT_TRUE (request (TyxXUInterface::RequestKind::normal).isEmpty());
    EXPECT_EQ (f.device->getRecords().size(), sent + 1);
    EXPECT_FALSE (f.unit->isSilent());
}

// Just under each time-out a request is answered, with the unit's answer to it; just
// over it fails with the time-out's text, leaves the caller's buffer as it was, and
// the next request gets its own answer, not the one that came too late. A unit whose
// latency changes while a request waits answers that request at the new latency.
TEST (TyxXUInterface, JustUnderATimeOutARequestGetsItsAnswerAndJustOverItFailsAlone)
{
    constexpr auto poll = TyxXUInterface::RequestKind::poll;
    constexpr auto normal = TyxXUInterface::RequestKind::normal;
    constexpr auto whole = UsbDevice::transferTimeoutMs;
    constexpr auto pollWait = TyxXUInterface::pollTimeoutMs;
    constexpr auto never = SimulatedUnit::maxLatencyMs;

    struct Case
    {
        const char* name;
        TyxXUInterface::RequestKind kind;
        int latencyMs;
        // At -1 no second thread is started. Zero is a real value, meaning that the unit starts to
        // answer at once.
        int thenLatencyMs; // set while the request waits, 300 ms into it; -1 for none
        bool answered;
        bool silentAfter; // a whole time-out waited in vain
    };

    // The poll that is just over its wait leaves silentAfter false, since a short wait is not
    // enough to call a unit silent. In the last two cases the change at 300 ms decides the result:
    // a unit that would never have answered does so then, and one due to answer at 1000 ms no
    // longer does.
    const Case cases[] = {
        { "a poll at once", poll, 0, -1, true, false },
        { "a poll just under its wait", poll, pollWait - 20, -1, true, false },
        { "a poll just over its wait", poll, pollWait + 30, -1, false, false },
        { "a request slower than a poll waits", normal, pollWait + 50, -1, true, false },
        { "a request just under the whole time-out", normal, whole - 200, -1, true, false },
        { "a request just over the whole time-out", normal, whole + 200, -1, false, true },
        { "a silent unit that answers while the request waits", normal, never, 0, true, false },
        { "a slow unit that turns silent while the request waits", normal, 1000, never, false, true },
    };

    // Lies outside the values the unit can answer with. The eight cases ask for gains 21 to 28 and
    // the follow-up requests for 121 to 128, while this is 238, so an untouched buffer cannot pass
    // for an answer.
    constexpr juce::uint8 untouched = 0xEE;
    juce::uint8 answer = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        LogCapture log;
        // A different gain for each case, so the value read shows which answer arrived.
        const auto asked = ++answer;
        f.simulated->setMicGain (0, asked);
        f.simulated->setLatency (c.latencyMs);

        // Stays empty unless the case changes the latency midway, which is why joinable() is asked
        // before the join.
        std::thread change;

        if (c.thenLatencyMs >= 0)
            change = std::thread ([&]
                                  {
                                      juce::Thread::sleep (300);
                                      f.simulated->setLatency (c.thenLatencyMs); });

        juce::uint8 gain = untouched;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto error = f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0", c.kind);
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;

        // The join has to come before the latency is set to 0 below, or the thread could overwrite
        // that setting. It also keeps the thread from outliving the fixture it refers to, and from
        // being destroyed while still joinable, which would end the program.
        if (change.joinable())
            change.join();

        if (c.answered)
        {
            EXPECT_EQ (error, juce::String());
            EXPECT_EQ (gain, asked) << "this request's own answer";
            EXPECT_TRUE (f.unit->isAnswering());
        }
        else
        {
            EXPECT_EQ (error, "Error getting MIC gain 0: Error fffffff9 (the simulated unit did not answer in time)");
            EXPECT_EQ (gain, untouched);
            EXPECT_TRUE (log.getLines().contains (error));
            // The 5 ms allow for timer rounding. The check guards against a request that fails at
            // once with the time-out's text without having waited.
            EXPECT_GE (took, (c.kind == poll ? pollWait : whole) - 5.0) << "gave up before its time-out";
        }

        EXPECT_EQ (f.unit->isSilent(), c.silentAfter);
        EXPECT_EQ (f.device->getRecords().size(), 1u) << "one transfer, never repeated";

        // The next request, to a unit that answers at once, gets the unit's answer of now.
        f.simulated->setLatency (0);
        // Moves the gain on by 100, so a late reply to the first request is told apart from the
        // reply to this one: 21 against 121 in the first case. The largest sum is 128, which still
        // fits the byte.
        f.simulated->setMicGain (0, (juce::uint8) (asked + 100));
        gain = untouched;
        EXPECT_EQ (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0"), juce::String());
        EXPECT_EQ (gain, asked + 100) << "the next request took an earlier answer";
        EXPECT_TRUE (f.unit->isAnswering());
    }
}

TEST (TyxXUInterface, AUnitThatLeftSendsNothingAndItsTransferInFlightEnds)
{
    struct Case
    {
        TyxXUInterface::Leaving why;
        // The error number is the same for both reasons; just the words in brackets tell the user
        // why nothing was sent.
        const char* text;
    };

    const Case cases[] = {
        { TyxXUInterface::Leaving::unplugged, "Error getting MIC gain 0: Error fffffffc (the unit has been unplugged)" },
        { TyxXUInterface::Leaving::programQuits, "Error getting MIC gain 0: Error fffffffc (the program is quitting)" },
    };

    for (const auto& c : cases)
    {
        UnitFixture f;
        // Long enough that the transfer cannot finish by itself within the 500 ms allowed below,
        // so a quick end means that leave() cut it off.
        f.simulated->setLatency (1500);
        juce::String inFlight;

        std::thread worker ([&]
                            {
                                juce::uint8 gain = 0;
                                inFlight = f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0"); });

        // Waits until the transfer has really begun. If leave() came first, the worker's request
        // would be turned away with fffffffc, and no transfer would be there to end.
        while (f.device->getInFlight() == 0)
            juce::Thread::sleep (1);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        f.unit->leave (c.why);
        // The join also makes inFlight safe to read, as the worker writes it without a lock.
        worker.join();

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0) << c.text;
        // A transfer cut off reports fffffff6, -10, which differs from the fffffffc given to
        // requests made after the unit has left.
        EXPECT_TRUE (inFlight.startsWith ("Error getting MIC gain 0: Error fffffff6")) << inFlight;
        EXPECT_FALSE (f.unit->isSilent()) << "a transfer given up says nothing of the unit";

        // Starts after the worker has finished, so whatever its failed request logged is not
        // counted here.
        LogCapture log;
        const auto sent = f.device->getRecords().size();
        juce::uint8 gain = 0;
        EXPECT_EQ (f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0"), c.text);
        EXPECT_EQ (f.device->getRecords().size(), sent);
        EXPECT_EQ (log.getLines().size(), 0) << "nothing was sent, nothing is logged";
    }
}

TEST (TyxXUInterface, APollDoesNotWaitForAWorkersTransfer)
{
    UnitFixture f;
    f.simulated->setLatency (500);

    // Atomic because it is read while the worker may still be writing it.
    std::atomic<bool> done { false };
    std::thread worker ([&]
                        {
                            juce::uint8 gain = 0;
                            f.unit->getRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0");
                            done = true; });

    // Makes sure the worker holds the unit before the poll is tried; otherwise the poll could go
    // first and be sent.
    while (f.device->getInFlight() == 0)
        juce::Thread::sleep (1);

    // The worker holds the unit: the poll comes back at once, sends nothing and says
    // nothing; the unit still counts as answering.
    LogCapture log;
    // The size does not matter, as the poll is refused before it reaches the unit. Sent to this
    // unit, the request would need 48 bytes.
    juce::uint8 peaks[16] = {};
    EXPECT_TRUE (f.unit->getRequest (0xA1, 0xA0, 0, peaks, sizeof (peaks), "output peak meters", TyxXUInterface::RequestKind::poll)
                     .isNotEmpty());
    // If the poll had waited for the unit, the worker's 500 ms transfer would have ended by now
    // and done would be true.
    EXPECT_FALSE (done.load()) << "returned before the worker's transfer ended";
    worker.join();

    EXPECT_EQ (f.device->getRecords().size(), 1u);
    EXPECT_TRUE (f.unit->isAnswering());
    EXPECT_TRUE (log.getLines().isEmpty()) << log.getLines().joinIntoString ("\n");
}

TEST (TyxXUInterface, RawRequestFailureIsNotLogged)
{
    UnitFixture f;
    LogCapture log;
    f.device->unplug();
    // The text starts with the bare error, without the "Error getting" and a name that
    // getRequest() puts in front. Reporting is left to the caller. A null buffer goes with the
    // length of 0, since this request carries no data.
    EXPECT_TRUE (f.unit->sendRequest (0x21, 0xF2, 0, 3, nullptr, 0).startsWith ("Error fffffffc"));
    EXPECT_TRUE (log.getLines().isEmpty());
}

TEST (TyxXUInterface, MissingBufferIsRejectedBeforeTheWire)
{
    UnitFixture f;
    // The unit refuses the null buffer itself with fffffffe, -2, so the empty record list below is
    // as much a part of this test as the text.
    EXPECT_EQ (f.unit->getRequest (0xA1, 0x82, 0, nullptr, 1, "MIC gain 0"), "Error getting MIC gain 0: Error fffffffe");
    EXPECT_EQ (f.unit->readCalibrationBlock (nullptr), "Error getting calibration flash block: Error fffffffe");
    EXPECT_TRUE (f.device->getRecords().empty());
}

TEST (TyxXUInterface, MalformedRequestsStallWithTheirText)
{
    struct Case
    {
        const char* name;
        std::function<juce::String (TyxXUInterface&)> run;
        const char* expected;
    };

    // Nothing in slot 0, an A module in slot 1 (inputs 0-3).
    const Case cases[] = {
        { "wrong length", [] (TyxXUInterface& u)
          { juce::uint8 b[2] = {}; return u.getRequest (0xA1, 0x82, 0, b, 2, "MIC gain 0"); },
          "Error getting MIC gain 0: Error fffffff7" },
        { "unknown selector", [] (TyxXUInterface& u)
          { juce::uint8 b = 0; return u.getRequest (0xA1, 0x99, 0, &b, 1, "nothing"); },
          "Error getting nothing: Error fffffff7" },
        { "input beyond the modules", [] (TyxXUInterface& u)
          { juce::uint8 b = 0; return u.setRequest (0xA1, 0x82, 4, &b, 1, "MIC gain 4"); },
          "Error setting MIC gain 4: Error fffffff7" },
        { "register of an empty slot", [] (TyxXUInterface& u)
          { juce::uint16 v = 0; return u.readModuleRegister (0, 0x01, v); },
          "Error getting module register: Error fffffff7" },
        { "reset of an empty slot", [] (TyxXUInterface& u)
          { return u.resetModule (0); },
          "Error setting module reset: Error fffffff7" },
    };

    // With slot 0 empty, the A module's inputs start at 0, which makes channel 4 the first one out
    // of range. One unit serves all the cases, so a stall must not hold back the request that
    // follows it.
    UnitFixture f (0x4830, 0, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;

        // The simulated device may add its own words in brackets (describeLastError).
        const auto error = c.run (*f.unit);
        EXPECT_TRUE (error.startsWith (c.expected)) << error;
        // Asks whether the line is there and not for an exact log, because a register read also
        // logs its own line after the error.
        EXPECT_TRUE (log.getLines().contains (error));
    }
}

TEST (TyxXUInterface, PresetSurvivesAFailedOrShortRead)
{
    struct Case
    {
        const char* name;
        int error, shortBy;
        const char* text;
    };

    // A one-byte read short by one byte is an empty reply.
    const Case cases[] = { { "stall", UsbDevice::errorPipe, 0, "Error fffffff7" },
                           { "one byte short", 0, 1, "Error ffffffff" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UnitFixture f;
        f.simulated->setModuleRegister (1, 0xD0, 0x1111);
        f.simulated->setClockSource (2);
        f.failAll (c.error, c.shortBy);
        LogCapture log;

        juce::uint8 buffer[2] = { 0x11, 0x22 };
        // Entity A4, selector 83 and channel D0 spell out by hand the request that
        // readModuleRegister (1, 0xD0) sends, so the plain and the wrapped form are tested on the
        // same register.
        EXPECT_TRUE (f.unit->getRequest (0xA4, 0x83, 0xD0, buffer, 2, "module register").startsWith ("Error getting module register: " + juce::String (c.text)));
        EXPECT_EQ (buffer[0], 0x11);
        EXPECT_EQ (buffer[1], 0x22);

        // Preset to something other than the 1111 in the simulated register, so a value written in
        // spite of the failure would be noticed.
        juce::uint16 value = 0x5a5;
        EXPECT_TRUE (f.unit->readModuleRegister (1, 0xD0, value).isNotEmpty());
        EXPECT_EQ (value, 0x5a5);
        EXPECT_EQ (log.getLines().strings.getLast(), "readModuleRegister module:1  address:d0  value:5a5")
            << "the register line is logged with the caller's value also on failure";

        // The caller's value ends up in the error text as "clock source 3". It differs from the
        // simulated unit's 2, so both the text and the check below show that nothing was stored.
        juce::uint8 source = 3;
        EXPECT_TRUE (f.unit->getClockSource (source).startsWith ("Error getting clock source 3: " + juce::String (c.text)));
        EXPECT_EQ (source, 3);
    }
}

TEST (TyxXUInterface, RegisterLinesArePrintedInHex)
{
    UnitFixture f;
    f.simulated->setModuleRegister (0, 0x0A, 0x000F);
    LogCapture log;

    juce::uint16 value = 0;
    f.unit->readModuleRegister (0, 0x0A, value);
    f.unit->writeModuleRegister (1, 0xD0, 0x0100);
    // Numbers are printed without leading zeros or a prefix: 0x0A becomes a, 0x000F becomes f and
    // 0x0100 becomes 100. Both calls succeed, so no error lines come between them.
    EXPECT_EQ (log.getLines(), (juce::StringArray { "readModuleRegister module:0  address:a  value:f",
                                                    "writeModuleRegister module:1  address:d0  value:100" }));
}

//==============================================================================
TEST (TyxXUInterface, FirmwareGatesAtTheirBoundaries)
{
    struct Case
    {
        juce::uint16 firmware;
        juce::uint8 configurations;
        juce::uint8 clockSource; // what getClockSource yields
        // Also decides whether a request is expected at all: with 0 here, no actual-types request
        // may be sent.
        int actualTypes;         // elements of getActualModuleTypes
    };

    // The simulated unit runs on clock 2.
    const Case cases[] = {
        { 0x2FFF, 2, 1, 0 },
        { 0x3000, 2, 2, 0 },
        { 0x481F, 2, 2, 0 },
        { 0x4820, 2, 2, 2 },
        { 0x4820, 1, 0, 0 },
    };

    // The rows stand on both sides of each limit. At 2FFF the clock source is reported as 1
    // without asking the unit, and from 3000 on the unit's own 2 is read. Actual types are
    // requested from 4820 on, and not at 481F. The last row has firmware that is new enough but a
    // single configuration, and that alone stops the request.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("firmware " + juce::String::toHexString (c.firmware).toStdString() + " configurations " + std::to_string (c.configurations));
        UnitFixture f (c.firmware, 1, 6, c.configurations);
        f.simulated->setClockSource (2);

        EXPECT_EQ (f.unit->getActualModuleTypes().size(), c.actualTypes);
        EXPECT_EQ (f.device->countRequests (0x91), c.actualTypes > 0 ? 1 : 0);

        if (c.configurations == 1)
            continue; // the loader answers no control requests

        // Starts at 0, so the 1 expected from the oldest firmware has to be written by the call
        // and cannot be left over.
        juce::uint8 source = 0;
        EXPECT_TRUE (f.unit->getClockSource (source).isEmpty());
        EXPECT_EQ (source, c.clockSource);
        EXPECT_EQ (f.device->countRequests (0x8B), c.firmware >= 0x3000 ? 1 : 0);
    }
}

TEST (TyxXUInterface, FailedActualTypesGiveAnEmptyArray)
{
    UnitFixture f;
    // The array is the whole result, so a failed request looks the same to the caller as firmware
    // too old to be asked: no elements, and no error text.
    f.device->failRequest (0x91);
    EXPECT_TRUE (f.unit->getActualModuleTypes().isEmpty());
}

TEST (TyxXUInterface, DfuModeIsASingleConfiguration)
{
    for (juce::uint8 configurations : { 1, 2 })
    {
        // Both slots are empty in both runs, so the configuration count is the one thing that
        // differs. The cast in the message below prints a number where a juce::uint8 would print
        // as a character.
        UnitFixture f (0x4830, 0, 0, configurations);
        EXPECT_EQ (f.unit->isInDFUMode(), configurations == 1) << (int) configurations;
    }
}

//==============================================================================
TEST (TyxXUInterface, NameFollowsTheModules)
{
    struct Case
    {
        juce::uint8 slot0, slot1;
        const char* name;
    };

    // One named module gives its letter and a 1, two with the same code give the letter and a 2,
    // and two different ones give both letters in slot order. Codes 6 and 11 share the letter T
    // but are not the same code, so they give TT, while 5 and 5 give T2. A code without a letter
    // counts as an empty slot: 9 with 12 is H1, and 8 alone falls back to VornTyx.
    const Case cases[] = {
        { 1, 0, "Tyx-A1" },
        { 0, 4, "Tyx-L1" },
        { 2, 2, "Tyx-S2" },
        { 1, 4, "Tyx-AL" },
        { 3, 0, "Tyx-B1" },
        { 0, 0, "VornTyx" },
        { 6, 11, "Tyx-TT" },
        { 5, 5, "Tyx-T2" },
        { 1, 5, "Tyx-AT" },
        { 7, 9, "Tyx-CH" },
        { 8, 0, "VornTyx" },
        { 9, 12, "Tyx-H1" },
    };

    for (const auto& c : cases)
    {
        UnitFixture f (0x4830, c.slot0, c.slot1);
        EXPECT_EQ (f.unit->getName(), juce::String (c.name)) << "modules " << (int) c.slot0 << ", " << (int) c.slot1;
    }
}

TEST (TyxXUInterface, TheServedSlotPrefersSlot1AndOnlyQualifyingActualTypes)
{
    struct Case
    {
        juce::uint8 code0, actual0, code1, actual1;
        int tdm, combo; // served slots, -1 for none
    };

    // Actual types 6 and 11 qualify as tdm and 7 as combo. Slot 1 is preferred when both slots
    // qualify, so 6 with 11 gives 1. In the fifth row the reported code is 5 but the actual type
    // is 6, so slot 0 is served.
    const Case cases[] = {
        { 1, 1, 6, 6, 1, -1 },
        { 6, 6, 1, 1, 0, -1 },
        { 6, 6, 11, 11, 1, -1 },
        { 11, 11, 5, 5, 0, -1 }, // a T module of actual type 5 has no registers to serve
        { 5, 6, 1, 1, 0, -1 },   // the actual type decides, not the reported code
        { 7, 7, 1, 1, -1, 0 },
        { 7, 7, 7, 7, -1, 1 },
        { 6, 6, 7, 7, 0, 1 },
        { 1, 1, 0, 0, -1, -1 },
    };

    for (const auto& c : cases)
    {
        UnitFixture f;
        f.simulated->setModule (0, c.code0, c.actual0);
        f.simulated->setModule (1, c.code1, c.actual1);
        // The modules were created with the types of the default fixture, so the unit has to be
        // rebuilt before it knows the new ones.
        f.makeUnit();

        const auto trace = "modules " + std::to_string (c.actual0) + ", " + std::to_string (c.actual1);
        EXPECT_EQ (f.unit->getServedSlot (TyxXUInterface::ServedModule::tdm), c.tdm) << trace;
        EXPECT_EQ (f.unit->getServedSlot (TyxXUInterface::ServedModule::combo), c.combo) << trace;

        // Without such a module, requests keep the module number they always had.
        EXPECT_EQ (f.unit->getServedModuleNumber (TyxXUInterface::ServedModule::tdm), c.tdm >= 0 ? c.tdm : 1) << trace;
        // The two getters differ when nothing qualifies: for modules 1 and 0 getServedSlot() gives
        // -1 for both kinds, while getServedModuleNumber() gives 1. A caller that needs to know
        // whether such a module exists has to ask for the slot.
        EXPECT_EQ (f.unit->getServedModuleNumber (TyxXUInterface::ServedModule::combo), c.combo >= 0 ? c.combo : 1) << trace;
    }
}

TEST (TyxXUInterface, DescriptionAddsTheLocationInHex)
{
    UnitFixture f (0x4830, 1, 0);
    EXPECT_EQ (f.unit->getDescription(), "Tyx-A1  14a00000");

    // Chosen for its leading zeros, which the description leaves out: 0000ab01 is shown as ab01,
    // in lower case and two spaces after the name.
    f.simulated->setLocationId (0x0000ab01);
    f.simulated->setModule (0, 0);
    f.makeUnit();
    EXPECT_EQ (f.unit->getDescription(), "VornTyx  ab01");
}

TEST (TyxXUInterface, DfuInterfaceIsTheFirstOfClassFE)
{
    struct Case
    {
        juce::Array<juce::uint8> classes;
        int expected;
    };

    // The result is a position in this list, counted from 0. Two interfaces of class FE at 2 and 3
    // give 2, the first of them. A list without that class gives -1, and so does an empty one.
    const Case cases[] = { { { 1, 1, 0xFE, 0xFE }, 2 }, { { 0xFE }, 0 }, { { 1, 1, 1 }, -1 }, { {}, -1 } };

    for (const auto& c : cases)
    {
        UnitFixture f;
        f.simulated->setInterfaceClasses (c.classes);
        // Rebuilds the device and the unit, so that they are created from the new interface list
        // and not the fixture's default one.
        f.makeUnit();
        EXPECT_EQ (f.unit->getDFUInterfaceNumber(), c.expected) << "classes " << c.classes.size();
    }
}
