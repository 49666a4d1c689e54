// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TDMFixture.h"

#include "tests/support/LogCapture.h"

namespace vorn::test
{
namespace
{
using Command = TDMConfiguration::RegisterReadCommand;

// Adds register access for module 1 of the simulated unit, injected request failures and the
// captured log. The tests start a transfer, pump the message loop until its callback has run, and
// then compare the tree, the cached words and the unit's record of transfers.
class TDMTaskTest : public TDMFixture
{
protected:
    void setModuleRegister (juce::uint8 address, juce::uint16 value) { unit->setModuleRegister (1, address, value); }
    juce::uint16 getModuleRegister (juce::uint8 address) const { return unit->getModuleRegister (1, address); }

    /** Module-register requests to the module fail; rules as the simulated device takes them. */
    void failRegisterRequests (bool reads, int occurrence, int times = 1)
    {
        SimulatedUsbDevice::Fault fault;
        fault.selector = (1 << 7) | 0x03;
        fault.entity = SimulatedUnit::moduleEntity;
        fault.direction = reads ? 1 : 0;
        // Counted from 1 among the matching requests, so a read that goes loader, version,
        // control, FSYNC fails at the control register with 3. A times of 0 makes every request
        // from that one on fail.
        fault.occurrence = occurrence;
        fault.times = times;
        device->addFault (fault);
    }

    LogCapture log;
};

//==============================================================================
TEST_F (TDMTaskTest, WithoutAUnitBothTransfersSucceedAtOnce)
{
    int calls = 0;
    // A success adds 1 and a failure 100, so the total shows both how often the callback ran and
    // how it ended. It is checked before any messages are pumped, which means the callback has to
    // run inside the call itself.
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result r)
                          { calls += r.wasOk() ? 1 : 100; });
    EXPECT_EQ (calls, 1);
    model->writeRegisters (nullptr, [&] (juce::Result r)
                           { calls += r.wasOk() ? 1 : 100; });
    EXPECT_EQ (calls, 2);

    // An empty callback is allowed too.
    model->readRegisters (Command::versionOnly, nullptr, {});
    model->writeRegisters (nullptr, {});

    // Gives a callback posted for later the chance to show up as a wrong count.
    pumpFor (30);
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (workers.made, 0);
    EXPECT_EQ (listener.calls, 0);
    EXPECT_EQ (log.count ("TDMConfiguration::readRegisters"), 2);
}

TEST_F (TDMTaskTest, AUnitInFirmwareUpgradeModeIsNotRead)
{
    unit = new SimulatedUnit();
    unit->setModule (1, 6);
    unit->setNumConfigurations (1);
    device = bus->plug (unit);
    ASSERT_TRUE (pumpUntil ([this]
                            { return units->getCurrentDevice() != nullptr; }));
    // Plugging in causes traffic of its own. Clearing the records here means that an empty list
    // below speaks for the read alone.
    device->clearRecords();

    int calls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result r)
                          { calls += r.wasOk() ? 1 : 100; });
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (workers.made, 0);
    EXPECT_TRUE (device->getRecords().empty());
}

//==============================================================================
TEST_F (TDMTaskTest, ReadingAllRegistersDecodesThemIntoTheTree)
{
    plugTdmUnit();
    setModuleRegister (0x00, 0x0230);
    setModuleRegister (0x01, 0x308B); // clock source, 128-bit frames, input shift of 3 bits
    // Width 10 in the high byte, position 5 in the low byte.
    setModuleRegister (0x02, 0x0A05);

    const auto result = readAndWait (Command::allRegisters);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (model->version, 0x0230);
    EXPECT_EQ (model->controlRegister, 0x308B);
    EXPECT_EQ (model->fsyncRegister, 0x0A05);
    EXPECT_EQ (model->getBitsPerFrame(), 128);
    EXPECT_FALSE ((bool) control()[ids().CLOCK_SINK]);
    EXPECT_TRUE ((bool) control()[ids().InputShiftEnabled]);
    EXPECT_EQ ((int) control()[ids().InputShiftBits], 3);
    EXPECT_EQ ((int) fsync()[ids().POSITION], 5);
    EXPECT_EQ ((int) fsync()[ids().WIDTH], 10);
    // Both fields and flags are within their limits, so encoding the decoded settings gives back
    // the word that was read.
    EXPECT_EQ (model->getControlRegisterValue(), 0x308B);
    EXPECT_EQ (listener.calls, 1);

    // The loader is asked once, then the three registers in order, each once.
    const std::vector<std::pair<int, bool>> expected { { 0xD0, true }, { 0x00, true }, { 0x01, true }, { 0x02, true } };
    EXPECT_EQ (registerTransfers(), expected);

    EXPECT_EQ (workers.made, 1);
    EXPECT_EQ (workers.lastStatus, "Reading...");
    EXPECT_DOUBLE_EQ (workers.progress.load(), 1.0);
    EXPECT_EQ (workers.current, nullptr); // the task is gone

    for (auto* line : { "TDMConfiguration::readRegisters", "ReadControlFsyncTask::run", "   TDM version register 230",
                        "   Read TDM control register 308b", "      Read TDM FSYNC register a05",
                        "ReadControlFsyncTask complete -- firmwareVersion 230" })
        EXPECT_EQ (log.count (line), 1) << line;
}

TEST_F (TDMTaskTest, AVersionOnlyReadLeavesTheOtherRegistersAndTheTreeAlone)
{
    plugTdmUnit();
    // 64-bit frames differ from the default 256, so decoding this word by mistake would change the
    // tree.
    setModuleRegister (0x01, 0x0207);
    const auto before = model->tdmTree.createCopy();

    EXPECT_TRUE (readAndWait (Command::versionOnly).wasOk());
    EXPECT_EQ (model->version, SimulatedTDMModule::defaultVersion);
    EXPECT_EQ (model->controlRegister, 0xFFFF);
    EXPECT_EQ (model->fsyncRegister, 0xFFFF);
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (before));
    EXPECT_EQ (countTransfers (0x01, true), 0);
    EXPECT_EQ (countTransfers (0x02, true), 0);
    EXPECT_EQ (listener.calls, 1);
    // One of the three register reads was made, and the progress stays at that share instead of
    // going to 1.
    EXPECT_NEAR (workers.progress.load(), 0.33, 1e-9);
}

TEST_F (TDMTaskTest, ReadsArePacedByTheirPause)
{
    plugTdmUnit();
    model->pacing.readPauseMs = 60;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (readAndWait (Command::allRegisters).wasOk());
    // The pause applies to each of the three registers, so the whole read takes at least 180 ms.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 3 * 60);
}

//==============================================================================
TEST_F (TDMTaskTest, TheReadWaitsForTheLoader)
{
    plugTdmUnit();
    setModuleRegister (0xD0, 3); // the simulated loader steps on with each poll: 3, 4, 5

    EXPECT_TRUE (readAndWait (Command::allRegisters).wasOk());

    // The thread starts on the tick that reads 5, and only then are the registers read.
    auto transfers = registerTransfers();
    // The first four entries are taken by index below, so a shorter list has to end the test here.
    ASSERT_GE (transfers.size(), 4u);
    EXPECT_EQ (countTransfers (0xD0, true), 3);
    EXPECT_EQ (transfers[0].first, 0xD0);
    EXPECT_EQ (transfers[1].first, 0xD0);
    EXPECT_EQ (transfers[2].first, 0xD0);
    EXPECT_EQ (transfers[3].first, 0x00);
    EXPECT_EQ (log.count ("loaderState:4"), 1);
    EXPECT_EQ (log.count ("loaderState:5"), 1);
    EXPECT_EQ (workers.launches, 1);
    EXPECT_EQ (model->version, SimulatedTDMModule::defaultVersion);
}

TEST_F (TDMTaskTest, ALoaderWithoutLoaderStateDoesNotHoldTheReadUp)
{
    plugTdmUnit();
    // 0xFFFF from the loader register is taken as a module that reports no loader state. The read
    // goes ahead after that single poll instead of waiting for a 5.
    setModuleRegister (0xD0, 0xFFFF);

    EXPECT_TRUE (readAndWait (Command::allRegisters).wasOk());
    EXPECT_EQ (countTransfers (0xD0, true), 1);
    EXPECT_EQ (model->version, SimulatedTDMModule::defaultVersion);
}

TEST_F (TDMTaskTest, ALoaderThatNeverGetsReadyTimesOutWithoutARead)
{
    plugTdmUnit();
    // Any state short of ready keeps the wait going, and this one does not step on, so the
    // deadline has to end it.
    setModuleRegister (0xD0, 7); // stays

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = readAndWait (Command::allRegisters);

    // Running out of time counts as a success without data: the callback gets ok and the listeners
    // are called, but no thread is launched and the version stays 0xFFFF. A caller that needs to
    // know whether registers were read has to look at the version.
    EXPECT_TRUE (result.wasOk());
    // The 20 ms allow for the coarseness of timers.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, model->pacing.loaderTimeoutMs - 20);
    EXPECT_EQ (log.count ("TDMConfiguration timed out waiting for loader"), 1);
    EXPECT_EQ (countTransfers (0x00, true), 0);
    EXPECT_GT (countTransfers (0xD0, true), 2);
    EXPECT_EQ (workers.launches, 0);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (model->version, 0xFFFF);
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (model->defaultTree));

    // After an earlier read and an edit of the tree, the time-out leaves the edit: the
    // cached words are those of the earlier read.
    setModuleRegister (0xD0, 5);
    setModuleRegister (0x01, 0x308B);
    ASSERT_TRUE (readAndWait (Command::allRegisters).wasOk());
    ASSERT_FALSE ((bool) control()[ids().CLOCK_SINK]);
    // The cached word 0x308B says clock source, so this edit makes the tree and the cache
    // disagree. Decoding the cache after the time-out would undo it.
    control().setProperty (ids().CLOCK_SINK, true, nullptr);
    const auto edited = model->tdmTree.createCopy();

    setModuleRegister (0xD0, 7);
    EXPECT_TRUE (readAndWait (Command::allRegisters).wasOk());
    EXPECT_EQ (log.count ("TDMConfiguration timed out waiting for loader"), 2);
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (edited));
}

TEST_F (TDMTaskTest, AModuleWithoutFirmwareIsPolledUntilTheDeadline)
{
    plugTdmUnit();
    // A version of 0xFFFF means that the module has no firmware running yet, so the task reads the
    // version again and again until the deadline.
    setModuleRegister (0x00, 0xFFFF);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = readAndWait (Command::allRegisters);

    EXPECT_TRUE (result.wasOk());
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, model->pacing.loaderTimeoutMs - 20);
    EXPECT_GT (workers.launches, 1);
    EXPECT_EQ (workers.made, 1); // one task, polled again
    // The control and FSYNC registers are not asked for until a version is known.
    EXPECT_EQ (countTransfers (0x01, true), 0);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (log.count ("ReadControlFsyncTask complete"), 1);
    EXPECT_EQ (model->version, 0xFFFF);
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (model->defaultTree));
}

TEST_F (TDMTaskTest, AModuleWhoseFirmwareLoadsWhileItIsPolledIsRead)
{
    plugTdmUnit();
    setModuleRegister (0x00, 0xFFFF);
    setModuleRegister (0x01, 0x0207);

    int calls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++calls; });
    // Two version reads show that the polling is under way. The version appears after that, so it
    // has to be picked up by a later poll of the same task.
    ASSERT_TRUE (pumpUntil ([&]
                            { return countTransfers (0x00, true) >= 2; }));
    setModuleRegister (0x00, 0x0228);

    ASSERT_TRUE (pumpUntil ([&]
                            { return calls > 0; }));
    EXPECT_EQ (model->version, 0x0228);
    EXPECT_EQ (model->getBitsPerFrame(), 64);
    EXPECT_EQ (listener.calls, 1);
}

/** The longest time the message thread went without serving a timer, from its start. */
struct MessageThreadGaps : private juce::Timer
{
    MessageThreadGaps() { startTimer (5); }
    ~MessageThreadGaps() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    // Set before the constructor starts the timer, so the wait for the first callback is measured
    // too.
    double last = juce::Time::getMillisecondCounterHiRes();
    double longest = 0.0;
};

// The wait for the loader on a unit at a latency: its reads go out on the poll thread,
// so that the unit never holds the message thread, and an answer that comes after the
// wait gave up starts no read.
TEST_F (TDMTaskTest, TheLoaderWaitAtAnyLatencyLeavesTheMessageThreadFree)
{
    enum class Outcome
    {
        read,   // the registers were read and decoded
        gaveUp, // the wait gave up at its deadline, without a read
        failed  // a request waited its whole time-out in vain
    };

    struct Case
    {
        const char* name;
        int latencyMs;
        int deadlineMs;
        Outcome outcome;
        const char* error; // what the result's text starts with; empty for a success
    };

    // The loader reads 4, then 5: the read starts after the second loader read.
    const Case cases[] = {
        { "answered at once", 0, 3000, Outcome::read, "" },
        { "answered slowly, within the deadline", 600, 3000, Outcome::read, "" },
        { "the answer that comes after the deadline is not taken", 600, 900, Outcome::gaveUp, "" },
        { "no answer within the time-out", UsbDevice::transferTimeoutMs + 500, 1000, Outcome::failed,
          "Error getting module register: Error fffffff9" },
    };

    constexpr double heldAtMostMs = 300.0; // far below every latency tried above 0
    // Starts the thread that the loader reads go out on, which is what keeps their latency off the
    // message thread.
    pollThread.start();
    plugTdmUnit();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One unit serves all cases, so the records, the counters and the cached version are put
        // back before each. With the version left over from an earlier case, the model would take
        // the module for one already known.
        device->clearRecords();
        log.clear();
        workers.launches = 0;
        listener.calls = 0;
        model->version = TDMConfiguration::notLoaded;
        model->pacing.loaderTimeoutMs = c.deadlineMs;
        unit->setLatency (0);
        setModuleRegister (0xD0, 4);
        setModuleRegister (0x01, 0x0207);
        unit->setLatency (c.latencyMs);

        // Made right before the read, so the time spent on setting up a case is not measured.
        MessageThreadGaps gaps;
        int calls = 0;
        auto result = juce::Result::ok();
        model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result r)
                              { ++calls; result = r; });
        ASSERT_TRUE (pumpUntil ([&]
                                { return calls > 0; },
                                10000));

        // A loader read still under way when the wait gave up is answered now.
        if (c.outcome == Outcome::gaveUp)
            pumpFor (c.latencyMs + 200);

        unit->setLatency (0);

        EXPECT_LT (gaps.longest, heldAtMostMs) << "the message thread was held";
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (listener.calls, 1);
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.error)) << result.getErrorMessage();
        // A wait that gave up expects no error text either, so it has to count as ok like a
        // completed read.
        EXPECT_EQ (result.wasOk(), juce::String (c.error).isEmpty());
        EXPECT_EQ (log.count ("TDMConfiguration timed out waiting for loader"), c.outcome == Outcome::gaveUp ? 1 : 0);

        if (c.outcome == Outcome::read)
        {
            EXPECT_EQ (countTransfers (0xD0, true), 2);
            EXPECT_EQ (workers.launches, 1);
            EXPECT_EQ (model->version, SimulatedTDMModule::defaultVersion);
            EXPECT_EQ (model->getBitsPerFrame(), 64);
        }
        else if (c.outcome == Outcome::gaveUp)
        {
            EXPECT_EQ (workers.launches, 0) << "a late answer started the read";
            EXPECT_EQ (countTransfers (0x00, true), 0);
        }
    }
}

// The wait gives up while its last loader read is still under way, and settings are
// loaded at once: the late answer belongs to the read that gave up and starts nothing,
// and the load waits for its own answer, then reads the version and writes.
TEST_F (TDMTaskTest, ALoadRightAfterTheLoaderWaitGaveUpIsAnsweredAfresh)
{
    pollThread.start();
    plugTdmUnit();
    model->pacing.writePauseMs = 5;
    setModuleRegister (0xD0, 4); // then 5 from the second loader read on
    unit->setLatency (300);

    // The second loader read goes out at about 400 ms and is answered at 700 at the earliest.
    model->pacing.loaderTimeoutMs = 450;
    int calls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++calls; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return calls > 0; },
                            10000));
    ASSERT_EQ (log.count ("TDMConfiguration timed out waiting for loader"), 1);

    model->pacing.loaderTimeoutMs = 3000;
    auto source = model->defaultTree.createCopy();
    source.getChildWithName (ids().ControlRegister).setProperty (ids().BitsPerFrame, 128, nullptr);
    model->loadFromTree (source);

    // The FSYNC write is the last step of a load, so once it is counted the version read and the
    // control write are behind it.
    ASSERT_TRUE (pumpUntil ([&]
                            { return countTransfers (0x02, false) == 1; },
                            15000));
    unit->setLatency (0);
    pumpFor (100);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (countTransfers (0x00, true), 1) << "one version read, the load's";
    // A load reads the version alone. Reading the control register as well would decode the unit's
    // old word over the settings about to be written.
    EXPECT_EQ (countTransfers (0x01, true), 0);
    EXPECT_EQ (getModuleRegister (0x01), 0x020B);
    EXPECT_EQ (workers.launches, 2); // the load's read, then its write
}

//==============================================================================
TEST_F (TDMTaskTest, FailedReadsReportTheirErrorAndDecodeNothing)
{
    struct Case
    {
        const char* name;
        int failingRead; // among the module-register reads, from 1: 1 loader, 2 version, 3 control, 4 FSYNC
        int times;       // 0: from then on
        bool succeeds;
        std::vector<int> readAddresses;
    };

    // A loader read that fails once does not stop the transfer, since the version is already
    // known: the registers are read and the result is ok. A failing control or FSYNC read ends the
    // transfer at that register, so the list of addresses stops there.
    const Case cases[] = {
        { "loader state", 1, 1, true, { 0xD0, 0x00, 0x01, 0x02 } },
        { "control register", 3, 1, false, { 0xD0, 0x00, 0x01 } },
        { "FSYNC register", 4, 1, false, { 0xD0, 0x00, 0x01, 0x02 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugTdmUnit();
        setModuleRegister (0x01, 0x0207);
        model->version = 0x0228; // known, so a failure is not taken for a module still loading
        listener.calls = 0;
        failRegisterRequests (true, c.failingRead, c.times);

        const auto result = readAndWait (Command::allRegisters);
        EXPECT_EQ (result.wasOk(), c.succeeds);

        if (! c.succeeds)
        {
            EXPECT_TRUE (result.getErrorMessage().startsWith ("Error getting module register: ")) << result.getErrorMessage();
            // The control word 0x0207 had already been read when the FSYNC read failed, yet the
            // tree still holds the defaults. Decoding waits until both words are there.
            EXPECT_TRUE (model->tdmTree.isEquivalentTo (model->defaultTree));
        }
        else
        {
            EXPECT_EQ (model->getBitsPerFrame(), 64);
        }

        std::vector<int> addresses;

        for (auto& t : registerTransfers())
            addresses.push_back (t.first);

        EXPECT_EQ (addresses, c.readAddresses);
        EXPECT_EQ (listener.calls, 1);

        // The fault was added to this device, so each case ends by taking it off the bus and the
        // next one plugs in again.
        bus->unplug (device);
        ASSERT_TRUE (pumpUntil ([this]
                                { return units->getCurrentDevice() == nullptr; }));
        // The case that succeeds leaves 64-bit frames in the tree, while the failing ones compare
        // it with the defaults.
        model->tdmTree.copyPropertiesAndChildrenFrom (model->defaultTree, nullptr);
    }
}

TEST_F (TDMTaskTest, AFailedVersionReadOfAnUnknownModuleIsRetriedThenReported)
{
    plugTdmUnit();
    failRegisterRequests (true, 2, 0); // every read after the loader's first

    // The version stays unknown, so the loader is polled (and fails) until the deadline;
    // the version read's failure is what the caller hears.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = readAndWait (Command::allRegisters);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("Error getting module register: ")) << result.getErrorMessage();
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, model->pacing.loaderTimeoutMs - 20);
    EXPECT_GT (countTransfers (0xD0, true), 2);
    // The loader answered once, which launched the thread for the version read. The later polls
    // fail while the version is still unknown, so the thread is not launched again.
    EXPECT_EQ (workers.launches, 1);
    EXPECT_EQ (listener.calls, 1);
}

//==============================================================================
TEST_F (TDMTaskTest, WritingTheDefaultsCachesTheWrittenWords)
{
    plugTdmUnit();
    // Both registers start at 0, so the words found there afterwards come from this write.
    setModuleRegister (0x01, 0);
    setModuleRegister (0x02, 0);
    model->pacing.writePauseMs = 60;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = writeAndWait();

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    // One pause for each of the two registers.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 2 * 60);
    EXPECT_EQ (model->controlRegister, 0x020F);
    EXPECT_EQ (model->fsyncRegister, 0x2000);
    EXPECT_EQ (getModuleRegister (0x01), 0x020F);
    EXPECT_EQ (getModuleRegister (0x02), 0x2000);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (workers.lastStatus, "Writing...");
    EXPECT_DOUBLE_EQ (workers.progress.load(), 1.0);

    // A write goes straight to the two registers, control first, without asking for the loader
    // state or the version.
    const std::vector<std::pair<int, bool>> expected { { 0x01, false }, { 0x02, false } };
    EXPECT_EQ (registerTransfers(), expected);
    EXPECT_EQ (log.count ("Write control register 20f"), 1);
    EXPECT_EQ (log.count ("   Write FSYNC register 2000"), 1);
}

TEST_F (TDMTaskTest, WritesEncodeTheSettingsWhenTheyStart)
{
    plugTdmUnit();
    model->pacing.writePauseMs = 50;
    control().setProperty (ids().BitsPerFrame, 64, nullptr);

    int calls = 0;
    model->writeRegisters (nullptr, [&] (juce::Result)
                           { ++calls; });
    control().setProperty (ids().BitsPerFrame, 128, nullptr); // too late for this write
    ASSERT_TRUE (pumpUntil ([&]
                            { return calls > 0; }));

    // 0x0207 is the word for 64-bit frames. The words are worked out when the write is asked for,
    // so the cache matches what the unit was sent even though the tree has since moved on to 128.
    EXPECT_EQ (getModuleRegister (0x01), 0x0207);
    EXPECT_EQ (model->controlRegister, 0x0207);
}

TEST_F (TDMTaskTest, FailedWritesKeepTheCachedWords)
{
    struct Case
    {
        const char* name;
        int failingWrite;
        std::vector<int> writtenAddresses;
    };

    // When the second write fails the control word has already gone out, but neither cached word
    // changes: both are taken over together, after both writes have succeeded.
    const Case cases[] = { { "control register", 1, { 0x01 } }, { "FSYNC register", 2, { 0x01, 0x02 } } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugTdmUnit();
        // Recognisable values that the encoder would not give for the defaults, so a cached word
        // that was replaced shows at once.
        model->controlRegister = 0x1234;
        model->fsyncRegister = 0x0505;
        listener.calls = 0;
        failRegisterRequests (false, c.failingWrite);

        const auto result = writeAndWait();
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().startsWith ("Error setting module register: ")) << result.getErrorMessage();
        EXPECT_EQ (model->controlRegister, 0x1234);
        EXPECT_EQ (model->fsyncRegister, 0x0505);
        EXPECT_EQ (listener.calls, 1);

        std::vector<int> addresses;

        for (auto& t : registerTransfers())
            addresses.push_back (t.first);

        EXPECT_EQ (addresses, c.writtenAddresses);

        bus->unplug (device);
        ASSERT_TRUE (pumpUntil ([this]
                                { return units->getCurrentDevice() == nullptr; }));
    }
}

//==============================================================================
TEST_F (TDMTaskTest, ACancelledWriteStillFinishesItsTransfersAndReports)
{
    plugTdmUnit();
    // A long pause keeps the write running while it is cancelled.
    model->pacing.writePauseMs = 150;

    int calls = 0;
    // Begins as a failure, so an ok result can only have come from the callback.
    auto result = juce::Result::fail ("none");
    model->writeRegisters (nullptr, [&] (juce::Result r)
                           { ++calls; result = r; });
    ASSERT_NE (workers.current, nullptr);
    workers.current->cancel();

    ASSERT_TRUE (pumpUntil ([&]
                            { return calls > 0; }));
    // A second report, one for the cancelling and one for the end, would arrive in this time.
    pumpFor (20);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (result.wasOk());
    EXPECT_EQ (countTransfers (0x02, false), 1); // the body does not stop half-way
    EXPECT_EQ (model->fsyncRegister, 0x2000);
}

TEST_F (TDMTaskTest, CancellingTheWaitForAModuleWithoutFirmwareEndsIt)
{
    plugTdmUnit();
    setModuleRegister (0x00, 0xFFFF);
    // The deadline lies beyond the 4000 ms allowed below, so a wait that ends in time was ended by
    // the cancelling.
    model->pacing.loaderTimeoutMs = 5000;
    model->pacing.readPauseMs = 100;

    int calls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++calls; });
    ASSERT_NE (workers.current, nullptr);
    workers.current->cancel();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&]
                            { return calls > 0; },
                            4000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 4000);
    // The body that was running finishes, and the cancelled task is not polled again. The callback
    // and the listeners still hear of the end.
    EXPECT_EQ (workers.launches, 1);
    EXPECT_EQ (listener.calls, 1);
}

//==============================================================================
TEST_F (TDMTaskTest, ANewTransferReplacesOneStillRunning)
{
    plugTdmUnit();
    // With a pause of 100 ms for each register the first read is still running when the second is
    // asked for.
    model->pacing.readPauseMs = 100;

    int firstCalls = 0, secondCalls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++firstCalls; });
    model->readRegisters (Command::versionOnly, nullptr, [&] (juce::Result)
                          { ++secondCalls; });

    ASSERT_TRUE (pumpUntil ([&]
                            { return secondCalls > 0; }));
    pumpFor (50);
    // The replaced read drops its callback without a word, so a caller must not rely on hearing
    // back from a read that another may replace.
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 1);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (workers.made, 2);
}

// On a slow unit a read asked for while another's body runs (a broadcast's session
// read, say) is not waited for: the caller goes on at once, the earlier read reports
// nothing, and the later one reports once, with what the unit answers it.
TEST_F (TDMTaskTest, AReadAskedForWhileASlowReadRunsDoesNotWaitForIt)
{
    pollThread.start();
    plugTdmUnit();
    setModuleRegister (0xD0, 5);
    setModuleRegister (0x01, 0x020F);
    unit->setLatency (600);

    int firstCalls = 0, secondCalls = 0;
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++firstCalls; });
    // Waits until the first read's body has a request open at the unit, the moment at which
    // waiting for that body would cost the caller the latency.
    ASSERT_TRUE (pumpUntil ([&]
                            { return workers.launches == 1 && device->getInFlight() > 0; },
                            5000));

    setModuleRegister (0x01, 0x0207); // 64-bit frames, read only by the second read
    MessageThreadGaps gaps;
    auto second = juce::Result::fail ("no callback");
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result r)
                          { ++secondCalls; second = r; });

    ASSERT_TRUE (pumpUntil ([&]
                            { return secondCalls > 0; },
                            15000));
    pumpFor (50);
    unit->setLatency (0);

    EXPECT_LT (gaps.longest, 300.0) << "the message thread waited for the first read";
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 1);
    EXPECT_TRUE (second.wasOk()) << second.getErrorMessage();
    EXPECT_EQ (listener.calls, 1);
    // One launch for each read: the second gets a thread of its own and does not share in the
    // first one's result.
    EXPECT_EQ (workers.launches, 2);
    EXPECT_EQ (model->getBitsPerFrame(), 64);
}

TEST_F (TDMTaskTest, ACompletionMayStartTheNextTransferOfItsKind)
{
    plugTdmUnit();

    int reads = 0;
    // The function hands itself on as the next callback, which starts a read from inside the
    // completion of the one before. The finished task must be out of the way by then, or the new
    // read would be taken for a replacement of one still running. The third call starts nothing,
    // so the chain ends at 3.
    std::function<void (juce::Result)> again = [&] (juce::Result)
    {
        if (++reads < 3)
            model->readRegisters (Command::allRegisters, nullptr, again);
    };

    model->readRegisters (Command::allRegisters, nullptr, again);
    ASSERT_TRUE (pumpUntil ([&]
                            { return reads == 3; }));
    pumpFor (30);
    EXPECT_EQ (reads, 3);
    EXPECT_EQ (listener.calls, 3);
}

TEST_F (TDMTaskTest, TheModelMayGoWhileATransferRuns)
{
    plugTdmUnit();
    model->pacing.writePauseMs = 100;

    int calls = 0;
    model->writeRegisters (nullptr, [&] (juce::Result)
                           { ++calls; });
    model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                          { ++calls; });
    // The fixture's listener is taken off while there is still a model to take it from.
    model->removeRegisterListener (&listener);
    model.reset(); // waits for the bodies; no completion runs

    // The callback holds references to this test's locals. Pumping after the model is gone shows
    // that no message left in the queue still calls it.
    pumpFor (50);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (workers.current, nullptr);
}

//==============================================================================
TEST_F (TDMTaskTest, LoadingSettingsReadsTheVersionThenWritesThem)
{
    plugTdmUnit();
    model->pacing.writePauseMs = 5;

    auto source = model->defaultTree.createCopy();
    source.getChildWithName (ids().ControlRegister).setProperty (ids().BitsPerFrame, 128, nullptr);
    model->loadFromTree (source);
    EXPECT_EQ (listener.calls, 1); // at once, before the read

    ASSERT_TRUE (pumpUntil ([&]
                            { return countTransfers (0x02, false) == 1; }));
    // The three calls are the load itself, the end of the version read and the end of the write.
    // The first was checked above before any messages were pumped.
    ASSERT_TRUE (pumpUntil ([&]
                            { return listener.calls == 3; })); // then the read, then the write
    EXPECT_EQ (getModuleRegister (0x01), 0x020B);
    EXPECT_EQ (model->controlRegister, 0x020B);
    EXPECT_EQ (countTransfers (0x01, true), 0);
}

TEST_F (TDMTaskTest, AReadAskedWhileRegistersAreSetStartsOnceTheyAreSet)
{
    // Reads asked for while a write runs, or while a load waits for the version it
    // writes after: the last one asked runs once the registers are set, and reads what
    // was set; a read asked meanwhile never replaces the load's own.
    plugTdmUnit();
    model->pacing.readPauseMs = 20;
    model->pacing.writePauseMs = 300; // a read started at once would end before the FSYNC write

    auto settings = model->defaultTree.createCopy();
    settings.getChildWithName (ids().FsyncFormatRegister).setProperty (ids().POSITION, 7, nullptr);

    const std::pair<const char*, std::function<void()>> setters[] = {
        { "a write", [&]
          {
              fsync().setProperty (ids().POSITION, 7, nullptr);
              model->writeRegisters (nullptr, {});
          } },
        { "a load", [&]
          { model->loadFromTree (settings); } },
    };

    for (const auto& [name, set] : setters)
    {
        SCOPED_TRACE (name);
        // Puts the unit and the tree back to position 0, so the 7 found later must have been
        // written in this round.
        setModuleRegister (0x02, 0x2000);
        fsync().setProperty (ids().POSITION, 0, nullptr);

        // The records run on through both rounds, so the wait looks for one write more than there
        // was before.
        const auto fsyncWrites = countTransfers (0x02, false);
        set();
        int first = 0, last = 0;
        model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                              { ++first; });
        model->readRegisters (Command::allRegisters, nullptr, [&] (juce::Result)
                              { ++last; });

        EXPECT_TRUE (pumpUntil ([&]
                                { return last > 0 && countTransfers (0x02, false) > fsyncWrites; },
                                5000));
        pumpFor (100);
        // Of several reads asked for in the meantime the last one is kept, and the callback of the
        // earlier one is not called.
        EXPECT_EQ (first, 0);
        EXPECT_EQ (last, 1);
        EXPECT_EQ (getModuleRegister (0x02), 0x2007);
        // A read that ran before the FSYNC write would have found 0x2000 and decoded position 0
        // over the new setting.
        EXPECT_EQ ((int) fsync()[ids().POSITION], 7);
    }
}

TEST_F (TDMTaskTest, LoadingSettingsWritesNothingWhenTheVersionReadFails)
{
    plugTdmUnit();
    // With a version already known the failure is reported at once. An unknown one would have the
    // model poll until the deadline.
    model->version = 0x0228;
    // The second read is the version, after the loader state.
    failRegisterRequests (true, 2);

    model->loadFromTree (model->defaultTree);
    // One call for the load and one for the failed read; a write would add a third and a second
    // worker.
    ASSERT_TRUE (pumpUntil ([&]
                            { return listener.calls == 2; }));
    pumpFor (50);
    EXPECT_EQ (countTransfers (0x01, false), 0);
    EXPECT_EQ (workers.made, 1);
}

//==============================================================================
TEST_F (TDMTaskTest, BuildingTheSessionTreeSharesTheTreeAndReads)
{
    plugTdmUnit();
    setModuleRegister (0x01, 0x0207);
    model->version = 0x0200;
    model->controlRegister = 0x1111;

    juce::ValueTree modules (ids().Modules);
    // Another module's child comes first, so the TDM tree has to be added behind it and not in its
    // place.
    modules.appendChild (juce::ValueTree (ids().AnalogModule), nullptr);

    // A message left from before, which building the session must clear.
    userMessage = "earlier";
    {
        // The read's requests wait for the list lock, so the version stays until it is
        // let go.
        const juce::ScopedLock sl (units->lock);
        model->buildTreeFromHardware (modules);
        // The two cached words are reset at once, on the calling thread, while the version is kept
        // until the new one has been read.
        EXPECT_EQ (model->controlRegister, 0xFFFF);
        EXPECT_EQ (model->fsyncRegister, 0xFFFF);
        EXPECT_EQ (model->version, 0x0200);
    }
    ASSERT_EQ (modules.getNumChildren(), 2);
    // Equality of ValueTrees means the same node. The session holds the model's live tree and not
    // a copy, so what the read decodes later shows up in the session without another step.
    EXPECT_EQ (modules.getChild (1), model->tdmTree);

    ASSERT_TRUE (pumpUntil ([&]
                            { return listener.calls == 1; }));
    EXPECT_EQ (userMessage.toString(), "");
    EXPECT_EQ (modules.getChild (1).getChildWithName (ids().ControlRegister)[ids().BitsPerFrame], juce::var (64));

    // Again into the same node: not added twice. Into a new session's node: moved there.
    model->buildTreeFromHardware (modules);
    ASSERT_TRUE (pumpUntil ([&]
                            { return listener.calls == 2; }));
    EXPECT_EQ (modules.getNumChildren(), 2);

    juce::ValueTree next (ids().Modules);
    // Counted from here on, the third read is the control register, after the loader state and the
    // version.
    failRegisterRequests (true, 3);
    model->buildTreeFromHardware (next);
    // A ValueTree node has one parent, so joining the new session means leaving the old one.
    EXPECT_EQ (modules.getNumChildren(), 1);
    EXPECT_EQ (next.getChild (0), model->tdmTree);
    ASSERT_TRUE (pumpUntil ([&]
                            { return listener.calls == 3; }));
    // A session build has no callback to report to, so the error of its read ends up in the user
    // message.
    EXPECT_TRUE (userMessage.toString().startsWith ("Error getting module register: ")) << userMessage.toString();
}
} // namespace
} // namespace vorn::test
