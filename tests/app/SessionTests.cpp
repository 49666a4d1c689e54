// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/DBusBroadcast.h"
#include "device/CalibrationFlashBlock.h"
#include "tests/support/AppFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingWorker.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
// Sets up one simulated unit with a running controller, then lets a test drive the session and
// judge it from three sides: the requests the device recorded, the session's tree, and the user
// message. Settings a test wants answered go into the simulated unit, and faults go into the
// device once it is started. Table tests drop the controller and empty both lists before each
// case, because start() works on the first device only. The later tests build their own set of
// units and pump messages until background work has ended.
struct SessionTest : public AppFixture
{
    /** Plugs one unit, builds the Controller and forgets the requests of the arrival. */
    SimulatedUsbDevice& start (SimulatedUnit::Ptr unit)
    {
        // The unit has to be in the list before startController(), which is what turns the list
        // into entries of devices.
        unitsToPlug.add (unit);
        startController();
        // Index 0 is this unit only if devices was empty before, so a test that calls start()
        // again clears the list first.
        devices[0]->clearRecords();
        return *devices[0];
    }

    // Keeps the order of the children and repeats duplicates, so comparing with a list also checks
    // order and count.
    juce::StringArray childTypes (const juce::ValueTree& parent)
    {
        juce::StringArray types;

        for (const auto& child : parent)
            types.add (child.getType().toString());

        return types;
    }
};
} // namespace

// Compares the whole request log, so an additional, missing or reordered request fails the case
// just as a wrong one does.
TEST_F (SessionTest, readOfModulePairsRequestByRequest)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        juce::uint16 firmware;
        // Each text is direction, selector in hex, a slash, then the channel in decimal: "get
        // 82/3" asks selector 0x82 for channel 3.
        juce::StringArray requests;
        int inputs, outputs;
        juce::StringArray modules;
    };

    // The firmware value decides which requests appear. At 0x4830 the 8b, 90 and 89 requests are
    // sent where the modules call for them; at 0x4000 the 90 requests are gone; at 0x2FFF 8b and
    // 89 are gone too. Channel numbers skip inputs without settings: S fills four inputs but only
    // 0 and 1 are asked, so L starts at 4. An empty slot 0 takes no numbers, so H in slot 1 starts
    // at 0.
    const Case cases[] = {
        { "A alone", ModuleType::aModule, ModuleType::none, 0x4830, { "get 8b/0", "get 83/0", "get 82/0", "get 83/1", "get 82/1", "get 83/2", "get 82/2", "get 83/3", "get 82/3", "get 90/0", "get 90/1", "get 89/127" }, 4, 2, { "AnalogModule" } },
        { "empty slot 0, H in slot 1", ModuleType::none, ModuleType::hModule, 0x4830, { "get 8b/0", "get 83/0", "get 82/0", "get 83/1", "get 82/1", "get 90/0", "get 90/1", "get 8f/1", "get 89/127" }, 4, 2, { "HeadphoneModule" } },
        { "S and L below the output limit", ModuleType::sModule, ModuleType::lModule, 0x4000, { "get 8b/0", "get 83/0", "get 82/0", "get 83/1", "get 82/1", "get 83/4", "get 82/4", "get 83/5", "get 82/5", "get 83/6", "get 82/6", "get 83/7", "get 82/7", "get 89/127" }, 8, 4, { "AnalogModule", "AnalogModule" } },
        { "two A below the clock source", ModuleType::aModule, ModuleType::aModule, 0x2FFF, { "get 83/0", "get 82/0", "get 83/1", "get 82/1", "get 83/2", "get 82/2", "get 83/3", "get 82/3", "get 83/4", "get 82/4", "get 83/5", "get 82/5", "get 83/6", "get 82/6", "get 83/7", "get 82/7" }, 8, 4, { "AnalogModule", "AnalogModule" } },
        { "M module: no controls", ModuleType::mModule, ModuleType::none, 0x4830, { "get 8b/0", "get 89/127" }, 10, 10, {} },
    };

    for (const auto& c : cases)
    {
        // The controller goes before the lists are emptied, so each case begins with a new session
        // and with its own unit as devices[0].
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        auto& device = start (makeUnit (c.slot0, c.slot1, c.firmware));

        // start() has already dropped the requests of the arrival, so what is compared below comes
        // from this call alone.
        session().readFromHardware();

        EXPECT_EQ (describeRequests (device), c.requests) << c.name;
        EXPECT_EQ (session().tree.getChildWithName (ids().Inputs).getNumChildren(), c.inputs) << c.name;
        EXPECT_EQ (session().tree.getChildWithName (ids().Outputs).getNumChildren(), c.outputs) << c.name;
        EXPECT_EQ (childTypes (session().tree.getChildWithName (ids().Modules)), c.modules) << c.name;
        EXPECT_EQ (session().userMessage.toString(), juce::String()) << c.name;
    }
}

// Values are set on the unit before the read and looked up in the tree afterwards, using numbers
// that differ from the tree's initial ones where a missed answer could otherwise go unnoticed.
TEST_F (SessionTest, readFillsTheTreeFromTheUnit)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::hModule);
    unit->setClockSource (2);
    unit->setConstantCurrent (1, 1);
    unit->setMicGain (1, 100);
    unit->setOutputLimit (0, 0x400000);
    // A negative raw limit checks that the sign survives the conversion to volts.
    unit->setOutputLimit (3, -1);
    unit->setHeadphoneMonitor (1, 1);
    start (unit);

    session().readFromHardware();
    const auto& tree = session().tree;

    EXPECT_EQ (tree.getProperty (ids().TyxModel).toString(), "Tyx-AH");
    EXPECT_EQ ((int) tree.getProperty (ids().ClockSource), 2);
    // Property positions follow the order in which they were first set, so these two lines pin
    // that order and not just the values.
    EXPECT_EQ (tree.getPropertyName (0), ids().TyxModel);
    EXPECT_EQ (tree.getPropertyName (1), ids().ClockSource);
    EXPECT_EQ (childTypes (tree), juce::StringArray ({ "Inputs", "Outputs", "Modules" }));

    const auto input = session().getInputTree (1);
    EXPECT_EQ (input.getPropertyName (0), ids().ConstantCurrent);
    EXPECT_TRUE ((bool) input.getProperty (ids().ConstantCurrent));
    EXPECT_EQ ((int) input.getProperty (ids().MicGain), 100);

    // The H module's monitor inputs have no settings.
    EXPECT_EQ (session().getInputTree (6).getNumProperties(), 0);
    // The A module has inputs 0 to 3, so 4 is the first input of the H module, and it has both
    // settings. Its monitor inputs come after its two analog ones.
    EXPECT_EQ (session().getInputTree (4).getNumProperties(), 2);

    // Volts are raw / 8388607 * full scale. Raw 0x400000 is 4194304, about half, which gives about
    // 6.75 of 13.5. Output 1 was not set here and reads as the full 13.5. Output 3 is on the H
    // module, whose full scale is the smaller 4.24.
    EXPECT_DOUBLE_EQ ((double) session().getOutputTree (0).getProperty (ids().OutputLimitVolts), 0x400000 / 8388607.0 * 13.5);
    EXPECT_DOUBLE_EQ ((double) session().getOutputTree (1).getProperty (ids().OutputLimitVolts), 13.5);
    EXPECT_DOUBLE_EQ ((double) session().getOutputTree (3).getProperty (ids().OutputLimitVolts), -1 / 8388607.0 * 4.242640495300293);

    // The headphone node is the slot's, wherever it stands under "Modules".
    const auto headphone = session().getModuleTreeForSlot (1);
    EXPECT_TRUE (headphone.hasType (ids().HeadphoneModule));
    // The raw 1 set on the unit appears as 2 in the tree, so the two numberings must not be mixed
    // when comparing or writing.
    EXPECT_EQ ((int) headphone.getProperty (ids().HeadphoneImpedanceSelect), 2);
    EXPECT_FALSE (session().getModuleTreeForSlot (0).hasType (ids().HeadphoneModule));
}

// Covers what is left in the tree and in the user message when a single request fails and the read
// carries on.
TEST_F (SessionTest, failedRequestsDuringTheRead)
{
    {
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::hModule));
        // Set after start(), so the fault is still unused when the explicit read begins.
        device.failRequest (0x8F);
        session().readFromHardware();

        const auto headphone = session().getModuleTreeForSlot (1);
        EXPECT_TRUE (headphone.isValid());
        // The node is there but the property is absent, so code that reads it has to tell "not
        // known" from a value.
        EXPECT_FALSE (headphone.hasProperty (ids().HeadphoneImpedanceSelect));
        // The custom name is requested after the headphone monitor and leaves this message in
        // place.
        EXPECT_TRUE (session().userMessage.toString().startsWith ("Error getting headphone monitor: "));
    }

    {
        // A later success overwrites the message: the failure is only in the log.
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
        // Only the first 0x82 request is hit, the one for channel 0. Channel 1 is answered
        // normally, as the last log check shows.
        device.failRequest (0x82);

        vorn::test::LogCapture log;
        session().readFromHardware();

        EXPECT_EQ (session().userMessage.toString(), juce::String());
        // A failed gain stays at its initial 1, unlike the headphone property above, which is
        // missing after a failure.
        EXPECT_EQ ((int) session().getInputTree (0).getProperty (ids().MicGain), 1);
        EXPECT_TRUE (log.getLines().contains ("Get channel 0 mic gain error: Error getting MIC gain 0: Error fffffff7 (simulated fault)"))
            << log.getLines().joinIntoString ("\n");
        EXPECT_TRUE (log.getLines().contains ("Get channel 1 mic gain: " + juce::String (devices[0]->getUnit().getMicGain (1))));
    }
}

// A unit that answers, then waits a whole time-out in vain at one request of the read:
// the read ends there with that request's text, keeps what the unit answered before,
// leaves the rest at its initial values, and the next read is answered afresh.
TEST_F (SessionTest, aReadThatMeetsAWholeTimeOutEndsThereAndKeepsWhatCameBefore)
{
    // The position in this list is what the cases and the expectations count by: 0 is the clock
    // source, 1 to 16 are the channel requests, 17 is the headphone monitor and 18 the custom
    // name. Inserting a request shifts the numbers used below.
    const juce::StringArray everyRequest { "get 8b/0", "get 83/0", "get 82/0", "get 83/1", "get 82/1", "get 83/2", "get 82/2",
                                           "get 83/3", "get 82/3", "get 83/4", "get 82/4", "get 83/5", "get 82/5", "get 90/0",
                                           "get 90/1", "get 90/2", "get 90/3", "get 8f/1", "get 89/127" };
    // Six inputs with two requests each and four output limits make 12 + 4 = 16.
    const auto channelRequests = 16; // the first after the clock source

    struct Case
    {
        const char* name;
        int timedOut; // the request of everyRequest that waits its whole time-out
        // The complete user message expected after the read, empty where the failure does not
        // reach the user.
        const char* message;
    };

    const Case cases[] = {
        { "the first request", 0, "Error getting clock source 1: Error fffffff9 (the simulated unit did not answer in time)" },
        { "a microphone gain", 4, "Error getting MIC gain 1: Error fffffff9 (the simulated unit did not answer in time)" },
        { "the headphone monitor", 17, "Error getting headphone monitor: Error fffffff9 (the simulated unit did not answer in time)" },
        { "the last request", 18, "" }, // the custom name's failure is only logged
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();

        auto unit = makeUnit (ModuleType::aModule, ModuleType::hModule);
        unit->setClockSource (2);

        // These are the inputs of the A module. 100 differs from the initial 1, so the tree shows
        // whether a gain was answered.
        for (int input = 0; input < 4; ++input)
            unit->setMicGain (input, 100);

        unit->setHeadphoneMonitor (1, 1);
        auto& device = start (unit);

        const auto timedOut = everyRequest[c.timedOut];
        SimulatedUsbDevice::Fault fault;
        // The fault is derived from the request text, so it always matches the list: "get 82/1"
        // gives selector 0x82, read as hex, and channel 1, read as decimal.
        fault.selector = timedOut.fromFirstOccurrenceOf ("get ", false, false).upToFirstOccurrenceOf ("/", false, false).getHexValue32();
        fault.channel = timedOut.fromLastOccurrenceOf ("/", false, false).getIntValue();
        fault.error = UsbDevice::errorTimeout;
        device.addFault (fault);

        vorn::test::LogCapture log;
        session().readFromHardware();

        juce::StringArray sent;
        // The request that times out was itself sent, hence the + 1: for index 4 the first five
        // texts are expected.
        sent.addArray (everyRequest, 0, c.timedOut + 1);
        EXPECT_EQ (describeRequests (device), sent) << "nothing is sent after the time-out";
        EXPECT_EQ (session().userMessage.toString(), juce::String (c.message));
        // The clock source at index 0 writes no such line and a failed channel request does, so
        // index 4 gives 4 lines. Index 17 and 18 are capped at 16.
        EXPECT_EQ (log.count ("Get channel"), juce::jmin (c.timedOut, channelRequests)) << "one line per channel request sent";

        // Answered before the time-out: the unit's values; after it: the initial ones.
        EXPECT_EQ ((int) session().tree.getProperty (ids().ClockSource), c.timedOut > 0 ? 2 : 1);
        // The gain of input n stands at index 2n + 2, so inputs 0, 1 and 3 have 2, 4 and 8. It
        // holds the unit's value only if the time-out came at a later index.
        EXPECT_EQ ((int) session().getInputTree (0).getProperty (ids().MicGain), c.timedOut > 2 ? 100 : 1);
        EXPECT_EQ ((int) session().getInputTree (1).getProperty (ids().MicGain), c.timedOut > 4 ? 100 : 1);
        EXPECT_EQ ((int) session().getInputTree (3).getProperty (ids().MicGain), c.timedOut > 8 ? 100 : 1);
        EXPECT_EQ (session().getModuleTreeForSlot (1).hasProperty (ids().HeadphoneImpedanceSelect), c.timedOut > 17);

        // The unit answers again: the next read sends every request and takes its answers.
        device.clearRecords();
        // 10 is neither the initial 1 nor the earlier 100, so finding it in the tree proves that
        // the second read fetched it. The fault has been used up by then.
        unit->setMicGain (1, 10);
        session().readFromHardware();
        EXPECT_EQ (describeRequests (device), everyRequest);
        EXPECT_EQ ((int) session().getInputTree (1).getProperty (ids().MicGain), 10);
        EXPECT_EQ ((int) session().getModuleTreeForSlot (1).getProperty (ids().HeadphoneImpedanceSelect), 2);
        EXPECT_EQ (session().userMessage.toString(), juce::String());
    }
}

TEST_F (SessionTest, withoutAConnectedUnitTheTreeStaysEmpty)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
    // The unit is plugged in and the controller runs, but with a single configuration it does not
    // count as connected.
    unit->setNumConfigurations (1);
    start (unit);

    session().readFromHardware();

    EXPECT_EQ (session().tree.getNumChildren(), 0);
    EXPECT_EQ (session().tree.getNumProperties(), 0);
    // There is no document until a unit has been read, so users of this pointer have to allow for
    // null.
    EXPECT_EQ (session().document, nullptr);
    EXPECT_FALSE (session().getInputTree (0).isValid());
}

// A name that passes the block's checks replaces the one held by the device, even if it is empty;
// a refused or unread name leaves the held one untouched.
TEST_F (SessionTest, readTakesTheCustomNameByTheBlocksRules)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        const char* written; // through the unit's own name write
        bool breakChecksum;
        const char* expected;
    };

    const Case cases[] = {
        { "ASCII name", 0x4830, "Bench", false, "Bench" },
        { "empty name", 0x4830, "", false, "" },
        { "wrong checksum", 0x4830, "Bench", true, "cached" },
        { "non-ASCII name", 0x4830, "Me\xc3\x9f", false, "cached" },
        { "below the name gate", 0x2FFF, "Bench", false, "cached" },
    };

    for (const auto& c : cases)
    {
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();

        auto unit = makeUnit (ModuleType::lModule, ModuleType::none, c.firmware);
        // The non-ASCII case holds two bytes that form one character in UTF-8, so the text has to
        // be decoded as such and not taken byte by byte.
        unit->setCustomName (juce::String::fromUTF8 (c.written));

        if (c.breakChecksum)
        {
            auto block = unit->getCalibrationBlock();
            // Flipping one bit changes the byte whatever it held, and the checksum written along
            // with the name no longer matches. This has to follow setCustomName, since the block
            // must hold the finished name first.
            static_cast<juce::uint8*> (block.getData())[28] ^= 1;
            unit->setCalibrationBlock (block);
        }

        start (unit);
        auto tyx = controller().interfaces.getCurrentDevice();
        // A marker put in after start(), so that nothing from the arrival can replace it. Finding
        // it after the read means that the name was not taken over.
        tyx->customName = "cached";

        session().readFromHardware();
        EXPECT_EQ (tyx->customName, c.expected) << c.name;
    }
}

TEST_F (SessionTest, ownReadDoesNotSendTheClockSourceBackNorMarkTheDocument)
{
    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
    session().readFromHardware();
    // The document is dereferenced below, so the test has to stop here if it is null.
    ASSERT_NE (session().document, nullptr);

    // The first read creates the document; this one refreshes a tree that already has its
    // listeners, which is when a value just read could be echoed to the unit or taken for an edit.
    session().readFromHardware();
    EXPECT_EQ (device.countRequests (0x8B), 2);
    EXPECT_EQ (describeRequests (device).joinIntoString (",").indexOf ("set 8b"), -1);
    EXPECT_FALSE (session().document->hasChangedSinceSaved());

    // A change made through the settings page reaches the unit and marks the document.
    device.clearRecords();
    // ValueTree tells its listeners only of a real change, so the new value has to differ from the
    // one read.
    session().tree.setProperty (ids().ClockSource, 2, nullptr);
    EXPECT_EQ (describeRequests (device), juce::StringArray ("set 8b/0"));
    EXPECT_EQ (device.getUnit().getClockSource(), 2);
    EXPECT_TRUE (session().document->hasChangedSinceSaved());
}

// The comparison is by the entire text: a change of case, a trailing character or a leading space
// is enough to have it ignored.
TEST_F (SessionTest, onlyTheExactControlChangeTextMakesItRead)
{
    struct Case
    {
        const char* text;
        bool reads;
    };

    const Case cases[] = {
        { "Vorn Tyx control change", true },
        { "vorn tyx control change", false },
        { "Vorn Tyx control change!", false },
        { " Vorn Tyx control change", false },
    };

    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));

    for (const auto& c : cases)
    {
        device.clearRecords();
        session().actionListenerCallback (c.text);
        // One read asks for the clock source exactly once, so the count of 0x8B requests tells
        // whether a read took place.
        EXPECT_EQ (device.countRequests (0x8B) == 1, c.reads) << c.text;
    }
}

TEST_F (SessionTest, anotherProcessBroadcastsAChangeAndTheSessionRereads)
{
    DBusBroadcast broadcast;
    // Without a session bus the signal could not arrive, so the test ends here and does not run
    // into the time-outs below.
    ASSERT_TRUE (broadcast.isConnected());

    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
    start (unit);
    session().readFromHardware();

    int announcements = 0;
    // Counts the announcements made to listeners. It refers to the test's own variable and has to
    // be removed from the broadcaster before either goes out of scope.
    struct Counter : public juce::ChangeListener
    {
        explicit Counter (int& n)
            : count (n)
        {
        }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (announcements);
    session().changeBroadcaster.addChangeListener (&counter);

    // Another program changed the unit and says so.
    unit->setMicGain (2, 100);
    juce::ChildProcess sender;
    // Sent by a separate process, so the text really crosses the bus. It needs the dbus-send tool.
    // The member is given as interface name, dot, member name, and the text as a typed string
    // argument.
    ASSERT_TRUE (sender.start (juce::StringArray { "dbus-send", "--session", "--type=signal", DBusBroadcast::objectPath,
                                                   juce::String (DBusBroadcast::interfaceName) + "." + DBusBroadcast::memberName,
                                                   "string:Vorn Tyx control change" }));

    // The signal is handled by the message loop, so the test has to pump and not merely sleep. The
    // long limit leaves time for the process to start.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return (int) session().getInputTree (2).getProperty (ids().MicGain) == 100; },
                                        10000));
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return announcements == 1; }));

    session().changeBroadcaster.removeChangeListener (&counter);
}

TEST_F (SessionTest, unitsComingAndGoingAreReadIntoTheSession)
{
    // Started with nothing plugged in, so the arrival below is handled by the running application
    // and not by its start.
    startController();
    ASSERT_EQ (session().tree.getNumChildren(), 0);

    auto device = bus->plug (makeUnit (ModuleType::lModule, ModuleType::none));
    // A lone module gives its letter followed by 1, while two different ones give both letters, as
    // in Tyx-AH.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return session().tree.getProperty (ids().TyxModel).toString() == "Tyx-L1"; }));

    bus->unplug (device);
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return session().tree.getNumChildren() == 0; }));
}

// The nodes under Modules have to be the very trees the models work on; a copy would let the
// settings shown and the settings sent drift apart.
TEST_F (SessionTest, moduleModelsShareTheirTreesWithTheSession)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        juce::StringArray modules;
    };

    const Case cases[] = {
        { "two TDM modules, one node", ModuleType::tModuleV2, ModuleType::tModuleV3, { "TDM" } },
        { "combination module after an analog one", ModuleType::aModule, ModuleType::cModule, { "AnalogModule", "ComboModule" } },
        { "first-generation TDM module has none", ModuleType::tModule, ModuleType::lModule, { "AnalogModule" } },
    };

    for (const auto& c : cases)
    {
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        start (makeUnit (c.slot0, c.slot1));

        auto& s = session();
        // Zero waits keep the register transfers short, as their timing is of no interest here.
        s.tdmConfiguration.pacing = { 0, 0, 0, 0 };
        s.comboModuleConfiguration.pacing = { 0, 0 };
        s.readFromHardware();

        const auto modules = s.tree.getChildWithName (ids().Modules);
        EXPECT_EQ (childTypes (modules), c.modules) << c.name;

        for (const auto& child : modules)
        {
            if (child.hasType (ids().TDM))
            {
                // ValueTree's == asks whether both refer to the same underlying node, so a copy
                // with equal content would fail.
                EXPECT_EQ (child, s.tdmConfiguration.tdmTree) << c.name;
            }

            if (child.hasType (ids().ComboModule))
            {
                EXPECT_EQ (child, s.comboModuleConfiguration.comboTree) << c.name;
            }
        }

        // Let the register reads finish before the models go.
        vorn::test::pumpUntil ([&]
                               { return ! s.comboModuleConfiguration.isReading() && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                               10000);
    }
}

// Runs each of the six states against each of the five events, 30 combinations, with a fresh
// application every time.
TEST_F (SessionTest, moduleTransfersMeetUnitEventsAndEndAgreeingWithTheUnit)
{
    // A module transfer under way, or a read waiting for one (the unit at 0x11, with
    // another TDM unit of other settings beside it at 0x22) meets an event; once
    // everything has ended, the settings shown are the current unit's, nothing went to
    // a unit the settings were not of, and nobody is told of a unit that left.
    struct State
    {
        const char* name;
        juce::uint8 module;
        std::function<void (Session&)> start;
        bool failureToldWhenItsUnitLeaves = false; // the user's own command failed
        // True if the transfer, once it has ended undisturbed by its unit leaving, has put
        // position 5 on the unit.
        bool setsPositionFive = false;
    };

    const auto positionFive = [] (Session& s)
    {
        // Works on a deep copy, so asking for these settings does not alter the ones on show.
        auto settings = s.tdmConfiguration.tdmTree.createCopy();
        settings.getChildWithName (ids().FsyncFormatRegister).setProperty (ids().POSITION, 5, nullptr);
        return settings;
    };

    const auto updateToPositionFive = [&] (Session& s)
    {
        // Copies into the existing node and does not replace it, so the session's tree and the
        // model go on sharing it. The command is then invoked synchronously and takes the settings
        // from there.
        s.tdmConfiguration.tdmTree.copyPropertiesAndChildrenFrom (positionFive (s), nullptr);
        s.controller.commander.commandManager.invokeDirectly (Commander::updateTDMSettingsCommand, false);
    };

    const State states[] = {
        { "the session's TDM read", ModuleType::tModuleV2, [] (Session& s)
          { s.readAndAnnounce(); } },
        { "a TDM write", ModuleType::tModuleV2, updateToPositionFive, true, true },
        { "a load of TDM settings", ModuleType::tModuleV2, [&] (Session& s)
          { s.tdmConfiguration.loadFromTree (positionFive (s)); },
          false, true },
        { "a load waiting behind the session's TDM read", ModuleType::tModuleV2, [&] (Session& s)
          {
              s.readAndAnnounce();
              // Gives the read time to get under way, so that the load finds it running and has to
              // wait.
              vorn::test::pumpFor (60);
              s.tdmConfiguration.loadFromTree (positionFive (s));
          },
          false, true },
        { "the session's read waiting behind a TDM write", ModuleType::tModuleV2, [&] (Session& s)
          {
              updateToPositionFive (s);
              vorn::test::pumpFor (60);
              s.actionListenerCallback (Session::controlChangeMessage);
          },
          true, true },
        { "the session's combination read", ModuleType::cModule, [] (Session& s)
          { s.readAndAnnounce(); } },
    };

    struct Event
    {
        const char* name;
        std::function<void (SimulatedBus&, SimulatedUnit::Ptr)> act;
        // Decides the expectations: a unit that left may have missed the write, even if it came
        // back, so position 5 is then not demanded.
        bool unitLeaves = false;
    };

    const Event events[] = {
        { "its unit leaves", [] (SimulatedBus& b, SimulatedUnit::Ptr)
          { b.unplug (0x11); },
          true },
        { "another unit arrives", [] (SimulatedBus& b, SimulatedUnit::Ptr)
          {
              auto unit = makeUnit (ModuleType::aModule, ModuleType::hModule);
              unit->setLocationId (0x33);
              b.plug (unit);
          } },
        { "a broadcast", [this] (SimulatedBus&, SimulatedUnit::Ptr)
          { session().actionListenerCallback (Session::controlChangeMessage); } },
        { "the unit beside becomes current", [this] (SimulatedBus&, SimulatedUnit::Ptr)
          { controller().interfaces.setCurrentDeviceIndex (1); } },
        { "its unit leaves and comes back at its place", [] (SimulatedBus& b, SimulatedUnit::Ptr unit)
          {
              b.unplug (0x11);
              // A short pump between the two calls lets the application run while the unit is
              // away.
              vorn::test::pumpFor (20);
              b.plug (unit);
          },
          true },
    };

    for (const auto& state : states)
    {
        for (const auto& event : events)
        {
            SCOPED_TRACE (juce::String (state.name) + ", then " + event.name);
            restart();

            auto unit = makeUnit (ModuleType::aModule, state.module);
            unit->setLocationId (0x11);
            auto other = makeUnit (ModuleType::aModule, ModuleType::tModuleV2);
            other->setLocationId (0x22);
            other->setModuleRegister (1, TDMConfiguration::controlAddress, 0x308B); // 128-bit frames
            // Both registers are given settings of their own, so values taken from or written to
            // the wrong unit show up in the comparisons.
            other->setModuleRegister (1, TDMConfiguration::fsyncAddress, TDMRegisterCodec::encodeFsync ({ 3, 32 }, 128));
            unitsToPlug.addArray ({ unit, other });
            startController();

            auto& s = session();
            vorn::test::RecordingWorker::Record tdmWorkers, comboWorkers;
            // The recording workers are put in before the first read, so that no transfer escapes
            // the records. A record's current is null while no worker runs.
            s.tdmConfiguration.makeWorker = vorn::test::RecordingWorker::factory (tdmWorkers);
            s.comboModuleConfiguration.makeWorker = vorn::test::RecordingWorker::factory (comboWorkers);
            // Stretched waits keep a transfer running past the 60 ms after which the event
            // strikes.
            s.tdmConfiguration.pacing = { 150, 200, 10, 400 };
            s.comboModuleConfiguration.pacing = { 100, 10 };

            // Both conditions are needed: the session may have read the unit while a module's
            // worker is still running.
            const auto idle = [&]
            { return s.hasReadCurrentUnit() && tdmWorkers.current == nullptr && comboWorkers.current == nullptr; };

            s.readAndAnnounce();
            ASSERT_TRUE (vorn::test::pumpUntil (idle, 5000));
            vorn::test::pumpFor (50);
            // Taken after the first read has settled, as the value the unit beside must still have
            // at the end.
            const auto otherSetsBefore = other->getModuleRegister (1, TDMConfiguration::controlAddress);
            devices[1]->clearRecords();

            state.start (s);
            vorn::test::pumpFor (60);
            // Without a running worker the event would meet nothing and the case would pass
            // without testing anything, so this stops it.
            ASSERT_TRUE (tdmWorkers.current != nullptr || comboWorkers.current != nullptr) << "the transfer ended before the event";
            event.act (*bus, unit);

            ASSERT_TRUE (vorn::test::pumpUntil (idle, 5000));
            vorn::test::pumpFor (100);

            // A box is expected only if the user's own command was lost with its unit. Background
            // reads and loads end silently.
            const auto told = event.unitLeaves && state.failureToldWhenItsUnitLeaves;
            EXPECT_EQ (ModalBoxKeeper::getOpenBoxes().size(), told ? 1 : 0);
            EXPECT_EQ (s.userMessage.toString(), "");

            // Reads are allowed here, since this unit can become the current one. Refused are only
            // the set requests whose text contains an @.
            for (const auto& request : describeRequests (*devices[1]))
                EXPECT_FALSE (request.startsWith ("set") && request.contains ("@")) << "the unit beside got " << request;

            EXPECT_EQ (other->getModuleRegister (1, TDMConfiguration::controlAddress), otherSetsBefore);

            // The tree encodes to what the current unit holds, the settings set included.
            auto current = controller().interfaces.getCurrentDevice();
            ASSERT_TRUE (current != nullptr);
            const auto currentIsUnit = current->deviceInfo->locationId == 0x11;
            const auto& shown = currentIsUnit ? unit : other;

            // A current unit with a combination module has no TDM settings to compare. If the unit
            // beside is current, the comparison goes on, because that one always has a TDM module.
            if (currentIsUnit && state.module != ModuleType::tModuleV2)
                continue;

            EXPECT_EQ (s.tdmConfiguration.getControlRegisterValue(), shown->getModuleRegister (1, TDMConfiguration::controlAddress));
            EXPECT_EQ (s.tdmConfiguration.getFsyncRegisterValue(), shown->getModuleRegister (1, TDMConfiguration::fsyncAddress));

            // Agreement alone would also hold if both sides had kept the old settings, so this
            // makes sure the new position arrived.
            if (currentIsUnit && state.setsPositionFive && ! event.unitLeaves)
            {
                EXPECT_EQ ((int) s.tdmConfiguration.tdmTree.getChildWithName (ids().FsyncFormatRegister)[ids().POSITION], 5);
            }
        }
    }
}

namespace
{
// Builds the same application with the base fixture's flag set, and leaves the reading to the
// session: the test pumps and waits, and never calls readFromHardware itself.
struct SessionOnPollThreadTest : public AppFixture
{
    SessionOnPollThreadTest()
        : AppFixture (true)
    {
    }
};
} // namespace

// A unit that comes back at its location (restarted, or another unit plugged into the
// same port) is a new unit: until the session has read it, what the session holds is
// of the unit before, and nothing may poll or write the new one through it.
TEST_F (SessionOnPollThreadTest, aUnitBackAtItsLocationIsNotReadUntilTheSessionHasReadIt)
{
    enum class Return
    {
        restarted, // the same unit leaves and comes back at once, with other modules
        replaced   // unplugged, and another unit plugged in at its location at once
    };

    struct Case
    {
        const char* name;
        Return how;
        int latencyMs;
    };

    // The first delay is 50 ms longer than a poll waits. The second is 100 ms below the transfer
    // time-out, so an answer is late but still valid. Both hold the session's read open long
    // enough to look at the state in between.
    const Case cases[] = {
        { "restarted, slower than a poll waits", Return::restarted, TyxXUInterface::pollTimeoutMs + 50 },
        { "replaced, just under the time-out", Return::replaced, UsbDevice::transferTimeoutMs - 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
        unitsToPlug.add (unit);
        startController();
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return session().hasReadCurrentUnit() && session().tree[ids().TyxModel].toString() == "Tyx-A1"; }));
        const auto before = controller().interfaces.getCurrentDevice();
        const auto location = unit->getLocationId();

        // Stands for whichever unit is at the location afterwards, so the steps below are the same
        // for both cases.
        auto back = unit;

        if (c.how == Return::replaced)
        {
            back = makeUnit (ModuleType::hModule, ModuleType::cModule);
            // The location has to be set before plugging, since it is what makes this unit look
            // like the one just removed.
            back->setLocationId (location);
            bus->unplug (location);
            devices.add (bus->plug (back));
        }
        else
        {
            // The modules change while the unit is still listed, so what the session holds is
            // outdated as soon as it re-enumerates.
            unit->setModule (0, ModuleType::hModule);
            unit->setModule (1, ModuleType::cModule);
        }

        back->setLatency (c.latencyMs);

        // Comes after the new modules and the delay are in place, so the unit returns with both.
        if (c.how == Return::restarted)
            bus->reenumerate (location);

        // Listed, and read by the session now: the tree is still the unit's before.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            {
                                                auto now = controller().interfaces.getCurrentDevice();
                                                return now != nullptr && now != before; },
                                            10000));
        // The current device is already the new one while the tree still describes the old. The
        // flags below are what tells the two apart, for the session and for the module model.
        EXPECT_EQ (session().tree[ids().TyxModel].toString(), "Tyx-A1");
        EXPECT_FALSE (session().hasReadCurrentUnit());
        EXPECT_TRUE (session().treeIsOfAnotherUnit());
        EXPECT_FALSE (session().comboModuleConfiguration.holdsCurrentUnit());

        // Lifts the delay so the read can finish within the limit. The new model name shows that
        // the tree has been replaced, and only then may the flags turn.
        back->setLatency (0);
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return session().tree[ids().TyxModel].toString() == "Tyx-HC"; },
                                            10000));
        EXPECT_TRUE (session().hasReadCurrentUnit());
        EXPECT_FALSE (session().treeIsOfAnotherUnit());
        EXPECT_TRUE (session().comboModuleConfiguration.holdsCurrentUnit());
    }
}
