// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/OutputLimitCodec.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

#include <cmath>
#include <functional>

using vorn::test::AppFixture;
using vorn::test::LogCapture;
using vorn::test::makeUnit;

namespace
{
// Drives the Session's setters against simulated USB units and compares what the unit received,
// what it then holds, what the session's tree stores and what the user is told. A test builds a
// unit, hands it to start, which reads it and forgets the traffic of that read, then calls a
// setter and inspects the recorded requests. Tests that need two units, or a combination module,
// fill the plug list themselves and read through the helper below. Records and the changed flag
// have to be cleared before the step under test, or its checks would also see the start-up.
struct SessionSetterTest : public AppFixture
{
    /** Plugs one unit, builds the Controller, reads the unit and forgets the requests. */
    SimulatedUsbDevice& start (SimulatedUnit::Ptr unit)
    {
        // Several tests call this in a loop, so the controller of the previous pass is dropped
        // before the lists of units and devices are emptied. A device reference from an earlier
        // call should not be used after this point.
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        // A fresh simulated input reports gain 0, which no unit takes: start from 1x.
        for (int i = 0; i < unit->getNumInputs(); ++i)
            unit->setMicGain (i, 1);

        // The unit has to be in the list, with its gains already set, before the controller
        // starts; its device is then found at index 0.
        unitsToPlug.add (unit);
        startController();
        session().readFromHardware();
        // The flag is lowered after the read, so that a later check of it tells only what the test
        // itself did.
        session().document->setChangedFlag (false);
        devices[0]->clearRecords();
        return *devices[0];
    }

    // An empty text means that no error is standing.
    juce::String message() { return session().userMessage.toString(); }

    /** Reads the current unit, the combination module on a plain worker, and waits for that. */
    void readWithTheCombinationModule()
    {
        // The worker and the pacing are put in place before the read, because the read is what
        // sets the module's own reading going.
        auto& s = session();
        s.comboModuleConfiguration.makeWorker = JobWorker::makeWithoutWindow;
        s.comboModuleConfiguration.pacing = { 0, 0 };
        s.readFromHardware();
        // A fatal assertion leaves this helper only, not the test that called it, so callers check
        // HasFatalFailure afterwards.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return ! s.comboModuleConfiguration.isReading(); }));
    }

    // The tail of the message for a request that a simulated fault made fail; tests append it to
    // the setter's own text.
    static constexpr const char* fault = "Error fffffff7 (simulated fault)";
};

// Computes the expected raw limit independently of the codec. Full scale maps to 8388607
// (0x7FFFFF), and a tie goes to the even neighbour in the default rounding mode: 1.5 V of 13.5 V
// is 932067.44, hence 932067. Nothing is clamped here, so the volts must lie between 0 and the
// full scale.
juce::int32 rawOf (double volts, double fullScale)
{
    return (juce::int32) std::nearbyint (volts / fullScale * 8388607.0);
}
} // namespace

// Runs one setter per case on a freshly started unit, so no case depends on what another left
// behind.
TEST_F (SessionSetterTest, settersStoreSendAndLog)
{
    struct Case
    {
        const char* name;
        std::function<void (Session&)> set;
        // The form is the direction, the request's selector in hexadecimal, then the channel or
        // slot: setting the gain of channel 2 gives "set 82/2".
        const char* request;
        juce::String logLine;
        // Unit and tree are checked separately because they may differ on purpose: a limit of 20.0
        // V reaches the unit as 8388607 while the tree keeps 20.0.
        std::function<bool (SimulatedUnit&)> unitHolds;
        std::function<bool (Session&)> treeHolds;
    };

    // Outputs 0 and 1 are measured against the first full scale and output 3 against the second,
    // so the same volts give different raw values: 1.0 V is 621378 on the amplifier scale but
    // 1977214 on the headphone one.
    const auto amplifier = 13.5, headphone = 4.242640495300293;

    // The headphone selection counts from 1 in the log and from 0 in the unit, and is limited
    // before it is sent. Selecting 2 stores 1 in the unit; selecting 0 is logged as 1 and stores
    // 0, while the tree keeps the 0 it was given.
    const Case cases[] = {
        { "mic gain", [] (Session& s)
          { s.setMicGain (2, 10); },
          "set 82/2", "Set channel 2 mic gain: 10",
          [] (SimulatedUnit& u)
          { return u.getMicGain (2) == 10; },
          [] (Session& s)
          { return (int) s.getInputTree (2).getProperty (ids().MicGain) == 10; } },
        { "constant current", [] (Session& s)
          { s.setConstantCurrent (5, true); },
          "set 83/5", "Set channel 5 constant current: 1",
          [] (SimulatedUnit& u)
          { return u.getConstantCurrent (5) == 1; },
          [] (Session& s)
          { return (bool) s.getInputTree (5).getProperty (ids().ConstantCurrent); } },
        { "output limit", [] (Session& s)
          { s.setOutputLimit (0, 1.5); },
          "set 90/0",
          "Set channel 0 output limit: " + juce::String (rawOf (1.5, amplifier)),
          [=] (SimulatedUnit& u)
          { return u.getOutputLimit (0) == rawOf (1.5, amplifier); },
          [] (Session& s)
          { return (double) s.getOutputTree (0).getProperty (ids().OutputLimitVolts) == 1.5; } },
        { "output limit above full scale", [] (Session& s)
          { s.setOutputLimit (1, 20.0); },
          "set 90/1", "Set channel 1 output limit: 8388607",
          [] (SimulatedUnit& u)
          { return u.getOutputLimit (1) == 0x7FFFFF; },
          [] (Session& s)
          { return (double) s.getOutputTree (1).getProperty (ids().OutputLimitVolts) == 20.0; } },
        { "negative output limit", [] (Session& s)
          { s.setOutputLimit (1, -3.0); },
          "set 90/1", "Set channel 1 output limit: 0",
          [] (SimulatedUnit& u)
          { return u.getOutputLimit (1) == 0; },
          [] (Session& s)
          { return (double) s.getOutputTree (1).getProperty (ids().OutputLimitVolts) == -3.0; } },
        { "headphone output limit", [] (Session& s)
          { s.setOutputLimit (3, 1.0); },
          "set 90/3",
          "Set channel 3 output limit: " + juce::String (rawOf (1.0, headphone)),
          [=] (SimulatedUnit& u)
          { return u.getOutputLimit (3) == rawOf (1.0, headphone); },
          [] (Session& s)
          { return (double) s.getOutputTree (3).getProperty (ids().OutputLimitVolts) == 1.0; } },
        { "headphone 2", [] (Session& s)
          { s.setHeadphoneSelect (1, 2); },
          "set 8f/1", "Set headphone 1 selector: 2",
          [] (SimulatedUnit& u)
          { return u.getHeadphoneMonitor (1) == 1; },
          [] (Session& s)
          { return (int) s.getModuleTreeForSlot (1).getProperty (ids().HeadphoneImpedanceSelect) == 2; } },
        { "headphone 0", [] (Session& s)
          { s.setHeadphoneSelect (1, 0); },
          "set 8f/1", "Set headphone 1 selector: 1",
          [] (SimulatedUnit& u)
          { return u.getHeadphoneMonitor (1) == 0; },
          [] (Session& s)
          { return (int) s.getModuleTreeForSlot (1).getProperty (ids().HeadphoneImpedanceSelect) == 0; } },
    };

    for (const auto& c : cases)
    {
        // The module in slot 0 brings inputs 0 to 3 and outputs 0 and 1, the one in slot 1 adds
        // inputs 4 and 5 and outputs 2 and 3. The cases for channel 5, output 3 and headphone slot
        // 1 therefore need both.
        auto unit = makeUnit (ModuleType::aModule, ModuleType::hModule);
        // Starting from 1 makes the "headphone 0" case meaningful: the 0 it expects can only come
        // from a write.
        unit->setHeadphoneMonitor (1, 1);
        auto& device = start (unit);
        // Capturing starts after the unit was read, since the log is compared as a whole and lines
        // from the start-up would break the match.
        LogCapture log;

        c.set (session());

        // Comparing with a one-element array also proves that the setter sent exactly one request,
        // without repeating it.
        EXPECT_EQ (describeRequests (device), juce::StringArray (c.request)) << c.name;
        EXPECT_EQ (log.getLines(), juce::StringArray (c.logLine)) << c.name;
        EXPECT_TRUE (c.unitHolds (*unit)) << c.name;
        EXPECT_TRUE (c.treeHolds (session())) << c.name;
        EXPECT_EQ (message(), juce::String()) << c.name;
        EXPECT_TRUE (session().document->hasChangedSinceSaved()) << c.name;
    }
}

TEST_F (SessionSetterTest, aFailedRequestIsLoggedAndLeftInTheUserMessage)
{
    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
    SimulatedUsbDevice::Fault twice;
    twice.selector = 0x82;
    // The fault covers the first two gain requests, so the third call further down succeeds.
    twice.times = 2;
    device.addFault (twice);

    int shown = 0;
    // Counts how often the message's listeners are told of a change. It writes to a variable of
    // the test, which therefore has to outlive it.
    struct Counter : public juce::Value::Listener
    {
        explicit Counter (int& n)
            : count (n)
        {
        }
        void valueChanged (juce::Value&) override { ++count; }
        int& count;
    } counter (shown);
    session().userMessage.addListener (&counter);

    LogCapture log;
    session().setMicGain (2, 10);

    // The log line carries the whole user message in quotes after the usual text for the setting,
    // so both are built from one string.
    const auto error = juce::String ("Error setting MIC gain 2: ") + fault;
    EXPECT_EQ (message(), error);
    EXPECT_TRUE (log.getLines().contains ("Set channel 2 mic gain: 10 error '" + error + "'")) << log.getLines().joinIntoString ("\n");
    // A failed request does not roll the tree back: the wanted gain stays stored and the document
    // counts as changed, although the unit refused it.
    EXPECT_EQ ((int) session().getInputTree (2).getProperty (ids().MicGain), 10);
    EXPECT_TRUE (session().document->hasChangedSinceSaved());

    // The same failure again does not change the value, so it is shown once.
    session().setMicGain (2, 10);
    // A juce::Value notifies its listeners asynchronously, so the count cannot move until the
    // message loop has run.
    vorn::test::pumpFor (30);
    EXPECT_EQ (shown, 1);

    // The next request that succeeds empties the message left by the failure.
    session().setMicGain (2, 1);
    EXPECT_EQ (message(), juce::String());
    // The session keeps a plain pointer to this local object, so it must be removed before the
    // test ends. The checks above are EXPECT rather than ASSERT, which would return early and
    // leave the pointer registered.
    session().userMessage.removeListener (&counter);
}

TEST_F (SessionSetterTest, outputLimitIsNotSentBelowItsGateAndIsCheckedBeforeItIsStored)
{
    {
        // A unit built with this last argument lies below the gate: the limit is stored in the
        // tree, but nothing is sent and the document does not count as changed.
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none, 0x481F));
        session().setOutputLimit (0, 2.0);

        EXPECT_TRUE (describeRequests (device).isEmpty());
        EXPECT_EQ ((double) session().getOutputTree (0).getProperty (ids().OutputLimitVolts), 2.0);
        EXPECT_FALSE (session().document->hasChangedSinceSaved());
    }

    {
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
        // NaN has no nearest end to be limited to, so it is refused before anything is stored or
        // sent, and the tree keeps the 13.5 from the read.
        session().setOutputLimit (0, std::nan (""));

        EXPECT_TRUE (describeRequests (device).isEmpty());
        EXPECT_TRUE (message().startsWith ("Invalid output limit for channel 0")) << message();
        EXPECT_EQ ((double) session().getOutputTree (0).getProperty (ids().OutputLimitVolts), 13.5) << "as read";
    }

    // Beyond either end is that end, in the tree as on the wire.
    const struct
    {
        // Infinite volts are stored as the end they are limited to, 13.5 or 0.0. This differs from
        // finite values out of range, such as 20.0 or -3.0, which the tree keeps as given.
        double volts, stored;
        juce::int32 raw;
    } infinite[] = { { HUGE_VAL, 13.5, 0x7FFFFF }, { -HUGE_VAL, 0.0, 0 } };

    for (const auto& c : infinite)
    {
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
        // Written straight to the unit, after the session's read, so that an expected end value
        // can only be there because the setter sent it.
        device.getUnit().setOutputLimit (0, 1234);
        session().setOutputLimit (0, c.volts);

        EXPECT_EQ (describeRequests (device), juce::StringArray ("set 90/0")) << c.volts;
        EXPECT_EQ (device.getUnit().getOutputLimit (0), c.raw) << c.volts;
        EXPECT_EQ ((double) session().getOutputTree (0).getProperty (ids().OutputLimitVolts), c.stored) << c.volts;
        EXPECT_EQ (message(), juce::String()) << c.volts;
    }

    // A huge but finite number is simply the full scale.
    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
    // Scaled to raw this is about 6e305, far beyond 32 bits. The limiting has to come before the
    // conversion to an integer, which is undefined for a value that does not fit.
    session().setOutputLimit (1, 1.0e300);
    EXPECT_EQ (describeRequests (device), juce::StringArray ("set 90/1"));
    EXPECT_EQ (device.getUnit().getOutputLimit (1), 0x7FFFFF);
}

TEST_F (SessionSetterTest, limitConversion)
{
    struct Case
    {
        double volts, fullScale;
        // Empty when no raw value exists: for NaN volts, or for a full scale of zero, which cannot
        // be divided by.
        std::optional<juce::int32> raw;
    };

    // Full scale and zero are hit exactly, and values beyond them end there. With 1.0e308 V the
    // scaled product overflows to infinity, which must still come out as 0x7FFFFF.
    const Case cases[] = {
        { 13.5, 13.5, 0x7FFFFF },
        { 0.0, 13.5, 0 },
        { 6.75, 13.5, 4194304 }, // 4194303.5: a tie, rounded to even
        { -0.1, 13.5, 0 },
        { 1.0e308, 13.5, 0x7FFFFF },
        { std::nan (""), 13.5, std::nullopt },
        { 1.0, 0.0, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (OutputLimitCodec::Clamped::toRaw (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
}

//==============================================================================
TEST_F (SessionSetterTest, applyingATreeSendsEverySettingInOrder)
{
    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::hModule));
    // Marks the document as changed beforehand, so that the last check shows that applying lowers
    // the flag.
    session().document->changed();

    // The edits go to a deep copy that the session does not listen to. Made on the live tree, the
    // clock source alone would already send a request.
    auto source = session().tree.createCopy();
    source.setProperty (ids().ClockSource, 2, nullptr);
    source.getChildWithName (ids().Inputs).getChild (0).setProperty (ids().MicGain, 100, nullptr);
    source.getChildWithName (ids().Outputs).getChild (0).setProperty (ids().OutputLimitVolts, 1.5, nullptr);
    source.getChildWithName (ids().Modules).getChild (1).setProperty (ids().HeadphoneImpedanceSelect, 7, nullptr);

    session().applyToHardware (source);

    // The clock source goes twice: once applied, once more as the tree's listener sees it change.
    const juce::StringArray expected { "set 8b/0", "set 8b/0",
                                       "set 82/0", "set 83/0", "set 82/1", "set 83/1", "set 82/2", "set 83/2", "set 82/3", "set 83/3",
                                       "set 82/4", "set 83/4", "set 82/5", "set 83/5",
                                       "set 84/0", "set 90/0", "set 84/1", "set 90/1", "set 84/2", "set 90/2", "set 84/3", "set 90/3",
                                       "set 8f/1" };
    // Order and number both count. After the clock source comes each input with gain, then
    // constant current, then each output with gain, then limit, and last the headphone selection.
    // Channels that the source left unedited are sent as well.
    EXPECT_EQ (describeRequests (device), expected) << describeRequests (device).joinIntoString (", ");

    auto& unit = device.getUnit();
    EXPECT_EQ (unit.getClockSource(), 2);
    EXPECT_EQ (unit.getMicGain (0), 100);
    EXPECT_EQ (unit.getAmpGain (3), 255);
    EXPECT_EQ (unit.getOutputLimit (0), rawOf (1.5, 13.5));
    EXPECT_EQ (unit.getHeadphoneMonitor (1), 1); // 7 is limited to 2
    EXPECT_EQ ((int) session().tree.getProperty (ids().ClockSource), 2);
    EXPECT_EQ (message(), juce::String());

    // An applied session does not count as changed.
    EXPECT_FALSE (session().document->hasChangedSinceSaved());
}

TEST_F (SessionSetterTest, applyingStopsTheChannelsAtTheFirstFailedStep)
{
    struct Case
    {
        const char* name;
        std::function<void (SimulatedUsbDevice&, juce::ValueTree&)> prepare;
        juce::StringArray requests;
        // An empty string here demands an empty message; it does not mean that the message goes
        // unchecked.
        juce::String messageStart;
    };

    // A clock source that is missing or unsupported stops everything before the first request.
    // Among the inputs the last step decides: a failed constant current ends the run, while a
    // failed gain followed by a successful constant current lets it go on and leaves no message.
    // These copies keep clock source 1 as read, so the live tree sees no change and the request
    // goes out once, not twice.
    const Case cases[] = {
        { "unsupported clock source", [] (SimulatedUsbDevice&, juce::ValueTree& s)
          { s.setProperty (ids().ClockSource, 5, nullptr); },
          {},
          "Invalid file format - unsupported clock source" },
        { "missing clock source", [] (SimulatedUsbDevice&, juce::ValueTree& s)
          { s.removeProperty (ids().ClockSource, nullptr); },
          {},
          "Invalid file format - unsupported clock source" },
        { "constant current of input 0 fails", [] (SimulatedUsbDevice& d, juce::ValueTree&)
          { d.failRequest (0x83); },
          { "set 8b/0", "set 82/0", "set 83/0" },
          "Error setting CCP 0: " },
        { "gain of input 0 fails, its constant current succeeds", [] (SimulatedUsbDevice& d, juce::ValueTree&)
          { d.failRequest (0x82); },
          { "set 8b/0", "set 82/0", "set 83/0", "set 82/1", "set 83/1", "set 82/2", "set 83/2", "set 82/3", "set 83/3", "set 84/0", "set 90/0", "set 84/1", "set 90/1" },
          "" },
        { "clock source fails", [] (SimulatedUsbDevice& d, juce::ValueTree&)
          { d.failRequest (0x8B); },
          { "set 8b/0" },
          "Error setting clock source 1: " },
        { "a value that cannot be applied before a failed request: the request's text is shown", [] (SimulatedUsbDevice& d, juce::ValueTree& s)
          {
              // A gain of 5 cannot be applied, so no "set 82/0" is sent, yet the constant current
              // of the same input still is. Its failure then supplies the text that the user sees.
              d.failRequest (0x83);
              s.getChildWithName (ids().Inputs).getChild (0).setProperty (ids().MicGain, 5, nullptr);
          },
          { "set 8b/0", "set 83/0" },
          "Error setting CCP 0: " },
    };

    for (const auto& c : cases)
    {
        auto& device = start (makeUnit (ModuleType::aModule, ModuleType::none));
        auto source = session().tree.createCopy();
        // Faults are added and the source is edited after the start, so the unit was read
        // undisturbed and the copy began as a valid session.
        c.prepare (device, source);

        session().applyToHardware (source);

        EXPECT_EQ (describeRequests (device), c.requests) << c.name << ": " << describeRequests (device).joinIntoString (", ");
        // The empty case is tested apart because every string starts with an empty one.
        EXPECT_TRUE (c.messageStart.isEmpty() ? message().isEmpty() : message().startsWith (c.messageStart)) << c.name << ": " << message();
    }
}

TEST_F (SessionSetterTest, headphoneSelectionOfAFileGoesToTheSlotThatHoldsTheModule)
{
    // The headphone module sits in slot 1, while the source below lists it as the first child of
    // its modules. Going by the child's position would address slot 0.
    auto& device = start (makeUnit (ModuleType::none, ModuleType::hModule));

    juce::ValueTree source (ids().VornTyxSession);
    // Without a supported clock source, applying would stop before it reached the modules.
    source.setProperty (ids().ClockSource, 1, nullptr);
    juce::ValueTree modules (ids().Modules);
    juce::ValueTree headphone (ids().HeadphoneModule);
    headphone.setProperty (ids().HeadphoneImpedanceSelect, 2, nullptr);
    modules.appendChild (headphone, nullptr);
    source.appendChild (modules, nullptr);

    session().applyToHardware (source);

    // The source holds no inputs or outputs, so no channel requests are expected between these
    // two.
    EXPECT_EQ (describeRequests (device), juce::StringArray ({ "set 8b/0", "set 8f/1" }));
    EXPECT_EQ ((int) session().getModuleTreeForSlot (1).getProperty (ids().HeadphoneImpedanceSelect), 2);
}

TEST_F (SessionSetterTest, resetSendsTheDefaults)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::hModule);
    // These values are set before the unit is read, so the session holds them too and reset has
    // something to undo.
    unit->setClockSource (2);
    unit->setMicGain (0, 100);
    unit->setConstantCurrent (0, 1);
    unit->setOutputLimit (2, 5);
    unit->setHeadphoneMonitor (1, 1);
    auto& device = start (unit);

    LogCapture log;
    session().reset();

    EXPECT_TRUE (log.getLines().contains ("Session reset"));
    EXPECT_EQ (unit->getClockSource(), 1);
    EXPECT_EQ (unit->getMicGain (0), 1);
    EXPECT_EQ (unit->getConstantCurrent (0), 0);
    EXPECT_EQ (unit->getAmpGain (0), 255);
    EXPECT_EQ (unit->getOutputLimit (2), 0x7FFFFF);
    EXPECT_EQ (unit->getHeadphoneMonitor (1), 1); // kept as the tree holds it
    // The selection is sent even though its value is kept: the tree holds 2, which the unit stores
    // as 1.
    EXPECT_EQ (device.countRequests (0x8F), 1);
    // After a reset the session no longer belongs to a file.
    EXPECT_EQ (session().document->getFile(), juce::File());
    EXPECT_FALSE (session().document->hasChangedSinceSaved());
}

TEST_F (SessionSetterTest, tdmSettingsOfAFileAreLoadedFromTheRootAndFromModules)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0;
        // How often the registers are expected to be reported as changed, once for each place that
        // was loaded.
        int loads;
    };

    // Under the root only with a TDM module; under "Modules" in any case.
    const Case cases[] = {
        { "TDM module", ModuleType::tModuleV2, 2 },
        { "no TDM module", ModuleType::aModule, 1 },
    };

    struct LoadCounter : public TDMConfiguration::RegisterListener
    {
        void tdmRegistersChanged() override { ++calls; }
        int calls = 0;
    };

    for (const auto& c : cases)
    {
        start (makeUnit (c.slot0, ModuleType::none));
        auto& tdm = session().tdmConfiguration;
        tdm.pacing = { 0, 0, 0, 0 };

        auto source = session().tree.createCopy();
        auto modules = source.getChildWithName (ids().Modules);
        // A copied session may already have such a child under its modules, so one is added only
        // where it is missing; either way there is one there and one under the root. Each place
        // gets its own copy, as a ValueTree node can have only one parent.
        if (! modules.getChildWithName (ids().TDM).isValid())
            modules.appendChild (tdm.defaultTree.createCopy(), nullptr);
        source.appendChild (tdm.defaultTree.createCopy(), nullptr);

        LoadCounter counter;
        tdm.addRegisterListener (&counter);
        session().applyToHardware (source);
        // Checked without running the message loop first, so the listener has to be called while
        // the session is being applied.
        EXPECT_EQ (counter.calls, c.loads) << c.name;

        // Let the module's transfers end before the models go.
        vorn::test::pumpUntil ([]
                               { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; },
                               10000);
        // The counter lives for one pass of the loop, so it has to be unregistered before the pass
        // ends.
        tdm.removeRegisterListener (&counter);
    }
}

TEST_F (SessionSetterTest, settingsOfTheUnitShownGoToNoOtherUntilTheNextUnitIsRead)
{
    // Two units of the same modules: the one shown (at 0x11) and one beside it (0x22).
    // Once the other has become current, the window still shows the first until the
    // other's read is delivered; what is set meanwhile reaches neither, and from that
    // read on it reaches the new one.
    struct Setting
    {
        const char* name;
        std::function<void (Session&)> set;
    };

    // Covers the ways a value can reach the unit: the session's setters, a property changed in the
    // live tree, the combination page and a whole session.
    const Setting settings[] = {
        { "microphone gain", [] (Session& s)
          { s.setMicGain (0, 10); } },
        { "constant current", [] (Session& s)
          { s.setConstantCurrent (1, true); } },
        { "output limit", [] (Session& s)
          { s.setOutputLimit (0, 1.0); } },
        { "headphone selection", [] (Session& s)
          { s.setHeadphoneSelect (1, 2); } },
        { "clock source", [] (Session& s)
          { s.tree.setProperty (ids().ClockSource, 2, nullptr); } },
        { "combination page's DC power", [] (Session& s)
          { s.comboModuleConfiguration.setVariableDCPowerEnabled (true); } },
        { "a session applied", [] (Session& s)
          { s.applyToHardware (s.tree.createCopy()); } },
    };

    struct Event
    {
        const char* name;
        std::function<void (AppFixture&)> act;
    };

    const Event events[] = {
        { "the other unit is picked", [] (AppFixture& f)
          { f.controller().pickUnit (0x22); } },
        { "the unit shown leaves", [] (AppFixture& f)
          {
              f.bus->unplug (0x11);
              // A failure here returns from the lambda only; the caller looks at HasFatalFailure
              // right after the event.
              ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                  { return f.controller().interfaces.devices.size() == 1; }));
          } },
    };

    for (const auto& event : events)
    {
        for (const auto& setting : settings)
        {
            SCOPED_TRACE (juce::String (event.name) + ", then the " + setting.name);
            // Each pairing of event and setting starts afresh, since the one before ended with the
            // second unit current. The code below relies on an empty plug list, as it takes index
            // 1 to be the unit at 0x22.
            restart();

            for (const juce::uint32 location : { 0x11u, 0x22u })
            {
                auto unit = makeUnit (ModuleType::cModule, ModuleType::hModule);
                unit->setLocationId (location);

                for (int i = 0; i < unit->getNumInputs(); ++i)
                    unit->setMicGain (i, 1);

                unitsToPlug.add (unit);
            }

            // Slow enough that its read, on the poll thread as in the program, is still
            // under way while the setting is made.
            unitsToPlug[1]->setLatency (25);
            startController();
            controller().pollThread.start();
            auto& s = session();
            readWithTheCombinationModule();
            ASSERT_FALSE (HasFatalFailure());
            devices[1]->clearRecords();

            // The session reads the new current unit when the list's change message comes.
            event.act (*this);
            ASSERT_FALSE (HasFatalFailure());
            // Makes sure that the setting falls into the gap before the new unit is read. Had the
            // read been delivered already, the check below would test the wrong moment.
            ASSERT_FALSE (s.hasReadCurrentUnit());
            setting.set (s);

            // Only writes are forbidden, because the read under way may leave requests of its own
            // in the record.
            for (const auto& request : describeRequests (*devices[1]))
                EXPECT_FALSE (request.startsWith ("set")) << "the unit not yet read got " << request;

            // Both reads have to finish, that of the session and that of the combination module,
            // before the setting is expected to reach the new unit.
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return s.hasReadCurrentUnit() && ! s.comboModuleConfiguration.isReading(); },
                                                10000));
            devices[1]->clearRecords();
            // The same setting once more, now with the new unit's values in the tree. For the
            // clock source this matters, as a ValueTree reports a property only when its value
            // changes.
            setting.set (s);

            // For an applied session only the silence before the read is checked.
            if (juce::String (setting.name) != "a session applied")
            {
                EXPECT_TRUE (describeRequests (*devices[1]).joinIntoString (" ").contains ("set")) << "once read, the unit is set";
            }
        }
    }
}

TEST_F (SessionSetterTest, theCombinationPageOfTheUnitBeforeWritesNothingToAUnitReadWithoutOne)
{
    // The page of the unit shown (a combination module at slot 1) stays until the read
    // of the next unit is announced; that unit has a TDM module at slot 1, where the
    // page's registers must not go.
    auto shown = makeUnit (ModuleType::aModule, ModuleType::cModule);
    shown->setLocationId (0x11);
    auto next = makeUnit (ModuleType::aModule, ModuleType::tModuleV2);
    next->setLocationId (0x22);
    unitsToPlug.addArray ({ shown, next });
    startController();
    auto& s = session();
    readWithTheCombinationModule();
    ASSERT_FALSE (HasFatalFailure());

    // The current unit is switched directly and the poll thread was not started, so the read on
    // the next line is complete when it returns.
    controller().interfaces.setCurrentDeviceIndex (1);
    s.readFromHardware(); // delivered, not yet announced
    ASSERT_TRUE (s.hasReadCurrentUnit());
    devices[1]->clearRecords();

    // The message loop must not run between the read and these three calls, or the announcement
    // would arrive and the old page would no longer be the one being tested.
    s.comboModuleConfiguration.setAuxOutputBit (0, false);
    s.comboModuleConfiguration.setVariableDCPowerEnabled (true);
    s.comboModuleConfiguration.setOverCurrentThreshold (0.0001);

    // The record was cleared after the read, so a write found here comes from the old page.
    for (const auto& request : describeRequests (*devices[1]))
        EXPECT_FALSE (request.startsWith ("set")) << "the unit read without a combination module got " << request;
}
