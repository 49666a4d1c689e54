// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"
#include "tests/support/ModuleRegisterRequests.h"
#include "tests/ui/UiFixture.h"
#include "ui/look/Skin.h"
#include "ui/modules/ComboModuleComponent.h"
#include "ui/modules/ComboModuleLabels.h"

#include <functional>

using namespace vorn::test;

namespace
{
// Drives the combination page against a simulated unit and checks both directions: a change in a
// control becomes a register write, and a register value becomes text, toggles or a warning
// colour. Controls store the setting in the model's tree; polls fill the register cache, and the
// labels are set from that cache. The fixture stops the heartbeat and calls the page's poll by
// hand, so a test decides when reads happen and how much time is said to have passed. Slider and
// click notifications can arrive as messages, so a test has to settle() before it looks at their
// effect.
const juce::StringArray pollReads { "r3", "r5", "r7", "ra", "rb", "rc" };

/** The combination page of a unit with an analog module in slot 0 and the
    combination module in slot 1, the heartbeat stopped so that each test drives
    the page's poll itself. */
struct ComboPage : public UiFixture
{
    // Order matters: the unit is queued before the session starts, and the timer stops before the
    // page exists, so no beat of its own reaches it. The first poll and the messages of
    // construction are then used up, and each test starts with an empty request record and no user
    // message.
    ComboPage()
    {
        unitsToPlug.add (makeUnit (1, SimulatedComboModule::moduleCode));
        startAndRead(); // the page is built for a unit the session has read
        controller().heartbeat.stopTimer();

        page = std::make_unique<ComboModuleComponent> (&controller());
        page->setSize (1000, 600);
        settle();

        // A new listener's first beat comes long after it "last acted".
        poll (1000000);
        takeRequests();
        session().userMessage = juce::String();
    }

    ~ComboPage() override
    {
        // The page goes first, while the controller it points to still lives and before pumping
        // delivers any message to it.
        page = nullptr;

        // Error texts open warning boxes of their own; the next test starts without them.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpUntil ([]
                   { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    }

    SimulatedUsbDevice& device() { return *devices[0]; }
    SimulatedUnit& unit() { return device().getUnit(); }
    ComboModuleConfiguration& model() { return session().comboModuleConfiguration; }
    juce::ValueTree& tree() { return model().comboTree; }
    ComboModuleComponent::DCPowerComponent& dc() { return page->dcPower; }
    ComboModuleComponent::AuxComponent& aux() { return page->aux; }

    /** Runs every message already posted (slider notifications, clicks). */
    static void settle()
    {
        // Messages run in the order posted, so when this one has run, all those posted before it
        // have too. Messages that those post in their turn are not covered; they need another
        // settle().
        bool reached = false;
        juce::MessageManager::callAsync ([&reached]
                                         { reached = true; });
        ASSERT_TRUE (pumpUntil ([&reached]
                                { return reached; }));
    }

    /** A click as the user makes it: the button toggles, then its handler runs. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        settle();
    }

    /** Types into the output byte field and presses return. */
    void typeOutputByte (const juce::String& text)
    {
        // The text goes in through insertTextAtCaret, which applies the editor's input filter as
        // typing does; setText would bypass it, and serves here only to empty the field. Return
        // then commits the text.
        aux().outputHex.showEditor();
        auto* editor = aux().outputHex.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText ({}, false);
        editor->insertTextAtCaret (text);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
    }

    // The time is an argument, not waited for: it is what the page is told has passed since it
    // last acted. The result says whether the page acted.
    bool poll (int milliseconds) { return page->heartbeat (juce::RelativeTime::milliseconds (milliseconds)); }

    // Requests read as text in hex: "r7" is a read of register 7, "w4=4258" a write of 0x4258 to
    // register 4. Leading zeros are dropped, so a cleared register shows as "w4=0".
    juce::StringArray takeRequests() { return takeModuleRegisterRequests (device()); }

    /** Every read of the module register fails from now on. */
    void failRegisterRead (int address)
    {
        // The register address travels as the channel of the request. Direction 1 means reads, so
        // writes to the same address are not affected, and times 0 sets no limit on how often the
        // fault strikes.
        SimulatedUsbDevice::Fault fault;
        fault.entity = moduleRegisterEntity;
        fault.selector = module1RegisterSelector;
        fault.channel = address;
        fault.direction = 1;
        fault.times = 0;
        device().addFault (fault);
    }

    juce::StringArray outputBits()
    {
        // Bit 0 comes first, the reverse of how the byte is written: 0x0f gives 1 1 1 1 0 0 0 0.
        juce::StringArray bits;

        for (auto* toggle : aux().outputToggles)
            bits.add (toggle->getToggleState() ? "1" : "0");

        return bits;
    }

    std::unique_ptr<ComboModuleComponent> page;
};

struct ComboTab : public UiFixture
{
};

// μ and ° lie outside ASCII, which juce::String expects from a plain char pointer, so texts
// holding them must be converted explicitly.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

//==============================================================================
TEST_F (ComboPage, eachControlSendsItsRegister)
{
    struct Case
    {
        const char* name;
        std::function<void (ComboPage&)> act;
        juce::StringArray requests;
    };

    // Register 4 holds 0x8000 for the 5 V switch and 0x4000 plus the target in millivolts for the
    // variable supply: 600 mV is 0x258, giving 4258, and 3300 mV is 0xce4, giving 4ce4. With the
    // supply off the target is left out, hence w4=0. Register 6 counts threshold steps: 100 μA /
    // 0.0625 μA = 1600 = 0x640. Register 3 carries the outputs in its upper byte. Typing 3 goes
    // from 0xff bit by bit, so bits 2 to 7 fall one after the other until 0x03 is left.
    const Case cases[] = {
        { "5 V switch on", [] (ComboPage& f)
          { click (f.dc().dc5VButton); },
          { "w4=8000" } },
        { "variable supply on at the lowest target", [] (ComboPage& f)
          { click (f.dc().variableDCButton); },
          { "w4=4258" } },
        { "target voltage while the supply is on", [] (ComboPage& f)
          {
              f.tree().setProperty (ids().VARIABLE_DC_POWER_ENABLED, true, nullptr);
              f.dc().targetSlider.setValue (3300.0, juce::sendNotificationSync);
          },
          { "w4=4ce4" } },
        { "target voltage while the supply is off", [] (ComboPage& f)
          { f.dc().targetSlider.setValue (4000.0, juce::sendNotificationSync); },
          { "w4=0" } },
        { "threshold slider, rounded to steps of the range", [] (ComboPage& f)
          { f.dc().thresholdSlider.setValue (100.0, juce::sendNotificationSync); },
          { "w6=640" } },
        { "output toggle 0 off", [] (ComboPage& f)
          { click (*f.aux().outputToggles[0]); },
          { "w3=fe00" } },
        { "output toggle 7 off", [] (ComboPage& f)
          { click (*f.aux().outputToggles[7]); },
          { "w3=7f00" } },
        { "OVER rewrites the stored threshold", [] (ComboPage& f)
          {
              f.tree().setProperty (ids().OverCurrentDetected, true, nullptr);
              click (f.dc().overCurrentButton);
          },
          { "w6=ff0" } },
        { "typing an output byte writes every bit in turn", [] (ComboPage& f)
          { f.typeOutputByte ("3"); },
          { "w3=ff00", "w3=ff00", "w3=fb00", "w3=f300", "w3=e300", "w3=c300", "w3=8300", "w3=300" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from the default settings, since the cases share one page. The copy
        // may make controls post notifications, which have to run before the record is emptied.
        tree().copyPropertiesFrom (model().defaultTree, nullptr);
        settle();
        takeRequests();

        c.act (*this);
        settle();

        EXPECT_EQ (takeRequests(), c.requests);
        EXPECT_EQ (session().userMessage.toString(), "");
    }
}

TEST_F (ComboPage, switchesStoreTheirStateInTheTree)
{
    click (dc().dc5VButton);
    click (dc().variableDCButton);
    EXPECT_TRUE ((bool) tree()[ids().DC5V_POWER_ENABLED]);
    EXPECT_TRUE ((bool) tree()[ids().VARIABLE_DC_POWER_ENABLED]);
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "w4=8000", "w4=c258" }));

    click (dc().dc5VButton);
    EXPECT_FALSE ((bool) tree()[ids().DC5V_POWER_ENABLED]);
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "w4=4258" }));
}

TEST_F (ComboPage, aFailedWriteReachesTheUser)
{
    // Direction 0 selects writes. The fault names no register, so it strikes register 4 behind the
    // two switches and register 3 behind the toggle alike.
    SimulatedUsbDevice::Fault fault;
    fault.entity = moduleRegisterEntity;
    fault.direction = 0;
    fault.times = 0;
    device().addFault (fault);

    const std::pair<const char*, juce::Button*> controls[] = {
        { "5 V switch", &dc().dc5VButton },
        { "variable supply switch", &dc().variableDCButton },
        { "output toggle", aux().outputToggles[2] },
    };

    for (const auto& [name, button] : controls)
    {
        SCOPED_TRACE (name);
        session().userMessage = juce::String();
        click (*button);
        EXPECT_TRUE (session().userMessage.toString().startsWith ("Error")) << session().userMessage.toString();
    }

    // The setting stays as the user made it.
    EXPECT_TRUE ((bool) tree()[ids().DC5V_POWER_ENABLED]);
}

TEST_F (ComboPage, theOutputByteField)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        juce::StringArray bits; // outputs 0 to 7
        const char* lastWrite;
    };

    // lastWrite is the typed byte in the upper half of register 3: a5 becomes a500. An empty field
    // counts as 0.
    const Case cases[] = {
        { "3", "03", { "1", "1", "0", "0", "0", "0", "0", "0" }, "w3=300" },
        { "a5", "A5", { "1", "0", "1", "0", "0", "1", "0", "1" }, "w3=a500" },
        { "g3f7", "3F", { "1", "1", "1", "1", "1", "1", "0", "0" }, "w3=3f00" }, // hex digits only, two at most
        { "", "00", { "0", "0", "0", "0", "0", "0", "0", "0" }, "w3=0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        tree().setProperty (ids().AUX_OUTPUT, 0xff, nullptr);
        takeRequests();

        typeOutputByte (c.typed);

        EXPECT_EQ (aux().outputHex.getText(), c.shown);
        EXPECT_EQ (outputBits(), c.bits);
        const auto requests = takeRequests();
        // One write per bit, including the bits that keep their state; only the last is sure to
        // carry the whole new byte.
        EXPECT_EQ (requests.size(), 8);
        EXPECT_EQ (requests[requests.size() - 1], c.lastWrite);
        EXPECT_EQ (tree()[ids().AUX_OUTPUT].toString(), juce::String (juce::String (c.shown).getHexValue32()));
    }

    // A toggle's click shows in the field too.
    click (*aux().outputToggles[7]);
    EXPECT_EQ (aux().outputHex.getText(), "80");
}

TEST_F (ComboPage, choosingARangeStartsAtItsLargestThreshold)
{
    struct Case
    {
        int id;
        juce::String suffix;
        double sliderMaximum;
        double amperes;
        const char* write;
    };

    // The id is the range plus one, as 0 means no selection in a combo box. The range sits in bits
    // 12 and 13 above a threshold of 4080 steps (0xff0): range 2 gives 0x2ff0, and 4080 * 62.5 μA
    // = 255 mA. Id 1 comes last because the page starts there and choosing it first would change
    // nothing.
    const Case cases[] = {
        { 2, utf8 (u8" μA"), 1275.0, 4080 * 3.125e-7, "w6=1ff0" },
        { 3, " mA", 255.0, 4080 * 6.25e-5, "w6=2ff0" },
        { 4, " mA", 1275.0, 4080 * 0.0003125, "w6=3ff0" },
        { 1, utf8 (u8" μA"), 255.0, 4080 * 6.25e-8, "w6=ff0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        dc().rangeBox.setSelectedId (c.id, juce::sendNotificationSync);
        settle();

        EXPECT_EQ ((int) tree()[ids().DC_CURRENT_RANGE], c.id - 1);
        EXPECT_NEAR ((double) tree()[ids().OVER_CURRENT_THRESHOLD_AMPERES], c.amperes, c.amperes * 1e-9);
        EXPECT_EQ (dc().thresholdSlider.getMinimum(), 0.0);
        EXPECT_NEAR (dc().thresholdSlider.getMaximum(), c.sliderMaximum, 1e-6);
        EXPECT_NEAR (dc().thresholdSlider.getValue(), c.sliderMaximum, 1e-6);
        EXPECT_EQ (dc().thresholdSlider.getTextValueSuffix(), c.suffix);

        // Every write of the change carries the new range with its largest threshold.
        const auto requests = takeRequests();
        ASSERT_FALSE (requests.isEmpty());

        for (auto& request : requests)
            EXPECT_EQ (request, c.write);
    }
}

TEST_F (ComboPage, settingsOfTheModelShowInTheControls)
{
    // 0.1 A at 62.5 μA per step is 1600 steps = 0x640, and range 2 makes it 0x2640. Register 4
    // combines 0x8000, 0x4000 and 3300 = 0xce4 into 0xcce4.
    juce::ValueTree loaded (ids().ComboModule, { { ids().AUX_OUTPUT, 0x0f },
                                                 { ids().VARIABLE_DC_POWER_ENABLED, true },
                                                 { ids().TARGET_MILLIVOLTS, 3300 },
                                                 { ids().DC5V_POWER_ENABLED, true },
                                                 { ids().DC_CURRENT_RANGE, 2 },
                                                 { ids().OVER_CURRENT_THRESHOLD_AMPERES, 0.1 } });
    model().loadFromTree (loaded);
    settle();

    EXPECT_TRUE (dc().dc5VButton.getToggleState());
    EXPECT_TRUE (dc().variableDCButton.getToggleState());
    EXPECT_EQ (dc().targetSlider.getValue(), 3300.0);
    EXPECT_EQ (dc().rangeBox.getText(), "250 mA");
    EXPECT_EQ (dc().thresholdSlider.getValue(), 100.0);
    EXPECT_EQ (dc().thresholdSlider.getTextValueSuffix(), " mA");
    EXPECT_EQ (outputBits(), juce::StringArray ({ "1", "1", "1", "1", "0", "0", "0", "0" }));
    EXPECT_EQ (aux().outputHex.getText(), "0F");

    // The model writes the settings; the page only shows them.
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "w4=cce4", "w3=f00", "w6=2640" }));
}

TEST_F (ComboPage, showingTheUnitWritesNothingToIt)
{
    // 1601 steps of the 250 mA range: 100.0625 mA, which the slider shows as 100 mA.
    unit().setModuleRegister (1, 6, 0x2641);
    model().pacing = { 1, 1 };

    struct Step
    {
        const char* name;
        std::function<void (ComboPage&)> action;
    };

    // The steps build on each other: the first moves the page from range 0 to range 2, the second
    // makes a page for a model already filled, the third reads the same values again.
    const Step steps[] = {
        { "a session read with another range", [] (ComboPage& f)
          {
              f.session().readFromHardware();
              ASSERT_TRUE (pumpUntil ([&f]
                                      { return ! f.model().isReading(); },
                                      10000));
          } },
        { "a new page", [] (ComboPage& f)
          {
              f.page = nullptr;
              f.page = std::make_unique<ComboModuleComponent> (&f.controller());
              f.page->setSize (1000, 600);
          } },
        { "the same session read again", [] (ComboPage& f)
          {
              f.session().readFromHardware();
              ASSERT_TRUE (pumpUntil ([&f]
                                      { return ! f.model().isReading(); },
                                      10000));
          } },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        takeRequests();
        s.action (*this);
        settle();

        for (auto& request : takeRequests())
            EXPECT_FALSE (request.startsWithChar ('w')) << request;

        // Had the slider's rounded 100 mA been written back, the register would now hold 0x2640,
        // one step less.
        EXPECT_EQ (unit().getModuleRegister (1, 6), 0x2641);
        EXPECT_EQ (dc().rangeBox.getText(), "250 mA");
        EXPECT_EQ (dc().thresholdSlider.getValue(), 100.0);
    }

    // A change of the user's still writes at once.
    dc().thresholdSlider.setValue (50.0, juce::sendNotificationSync);
    // 50 mA / 62.5 μA = 800 steps = 0x320, with range 2 in front.
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "w6=2320" }));
}

//==============================================================================
TEST_F (ComboPage, pollsTheReportingRegistersAtMostEvery100ms)
{
    struct Step
    {
        const char* name;
        std::function<void (ComboPage&)> before;
        int sinceLastAction;
        bool acts;
    };

    // The steps run in order on one page. The 500 ms wait holds for one beat: the 300 ms refused
    // right after the range change are enough for the next beat. The two changes use different
    // ranges, because setting a property to its present value notifies nobody.
    const Step steps[] = {
        { "too soon", nullptr, 60, false },
        { "just in time", nullptr, 100, true },
        { "long after", nullptr, 1000000, true },
        { "after a range change the page waits 500 ms", [] (ComboPage& f)
          { f.tree().setProperty (ids().DC_CURRENT_RANGE, 1, nullptr); },
          300, false },
        { "then the 100 ms rule again", nullptr, 300, true },
        { "a range change, then 500 ms", [] (ComboPage& f)
          { f.tree().setProperty (ids().DC_CURRENT_RANGE, 2, nullptr); },
          500, true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);

        if (s.before != nullptr)
            s.before (*this);

        settle();
        takeRequests();

        EXPECT_EQ (poll (s.sinceLastAction), s.acts);
        EXPECT_EQ (takeRequests(), s.acts ? pollReads : juce::StringArray());
    }
}

TEST_F (ComboPage, aPollShowsWhatTheModuleReports)
{
    SimulatedComboModule::setInputs (unit(), 1, 0x0a);
    unit().setModuleRegister (1, 0, 0x00b4);
    // A poll does not read register 0, so the cache is given the value by hand along with the
    // module.
    model().registers[0] = 0x00b4;

    ASSERT_TRUE (poll (100));

    EXPECT_EQ (model().registers[3] & 0xff, 0x0a);
    juce::StringArray inputs;

    for (auto* toggle : aux().inputToggles)
        inputs.add (toggle->getToggleState() ? "1" : "0");

    EXPECT_EQ (inputs, juce::StringArray ({ "0", "1", "0", "1", "0", "0", "0", "0" }));
    EXPECT_EQ (aux().inputHex.getText(), "0A");
    EXPECT_EQ (dc().measuredVoltage.getText(), "0 mV"); // the variable supply is off

    // The sensor drifts around 1013 hPa, 22.5 °C and 45 %.
    EXPECT_TRUE (page->pth.pressure.getText().endsWith (" hPa")) << page->pth.pressure.getText();
    EXPECT_TRUE (page->pth.temperature.getText().endsWith (utf8 (u8" °C"))) << page->pth.temperature.getText();
    EXPECT_TRUE (page->pth.humidity.getText().endsWith (" %")) << page->pth.humidity.getText();
}

TEST_F (ComboPage, aFailedReadEndsThePollAndKeepsTheCache)
{
    // 0x03f7 is 1015, put in the cache beforehand: the poll stops at register 7 before reaching
    // register 10, so this older value is what the page goes on showing.
    model().registers[10] = 0x03f7;
    failRegisterRead (7);

    // A failing poll still counts as acted and, unlike a failing write, tells the user nothing.
    EXPECT_TRUE (poll (100));
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "r3", "r5", "r7" }));
    EXPECT_EQ (model().registers[10], 0x03f7);
    EXPECT_EQ (page->pth.pressure.getText(), "1015 hPa");
    EXPECT_EQ (session().userMessage.toString(), "");
}

TEST_F (ComboPage, overCurrentFlag)
{
    struct Case
    {
        const char* name;
        juce::uint16 register7;
        bool overCurrent;
    };

    // Bit 15 is the flag, whatever the step count beside it. 0xffff has it set too but is taken
    // for a missing reading and must not switch the supply off.
    const Case cases[] = {
        { "flag with steps", 0x8010, true },
        { "flag alone", 0x8000, true },
        { "all ones is not a reading", 0xffff, false },
        { "no flag", 0x0fff, false },
    };

    // Register 7 keeps the value of each case: its reads fail.
    failRegisterRead (7);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs the flag down and the supply on, or the switch-off could not be seen.
        // The button is set without notification, so that this preparation sends no write.
        tree().setProperty (ids().OverCurrentDetected, false, nullptr);
        tree().setProperty (ids().VARIABLE_DC_POWER_ENABLED, true, nullptr);
        dc().variableDCButton.setToggleState (true, juce::dontSendNotification);
        model().registers[7] = c.register7;
        takeRequests();

        // The failed read of register 7 ends the poll's reads early, yet the flag is still judged
        // from the cached value.
        poll (100);

        auto expected = juce::StringArray ({ "r3", "r5", "r7" });

        if (c.overCurrent)
            expected.add ("w4=0");

        EXPECT_EQ (takeRequests(), expected);
        EXPECT_EQ ((bool) tree()[ids().OverCurrentDetected], c.overCurrent);
        EXPECT_EQ (dc().overCurrentButton.isVisible(), c.overCurrent);
        EXPECT_EQ (dc().variableDCButton.getToggleState(), ! c.overCurrent);
    }
}

// Another unit becomes current: until the session has read it, which takes a while on
// a slow unit, the page shows the unit it was built for and polls neither unit, so a
// reading of the new unit neither shows nor, at over-current, writes this page's
// settings into it.
TEST_F (ComboPage, pollsOnlyWhileTheSessionHoldsTheCurrentUnit)
{
    auto other = makeUnit (1, SimulatedComboModule::moduleCode);
    other->setModuleRegister (1, 7, 0x8010); // over-current
    auto& otherDevice = *bus->plug (other);
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getDevices().size() == 2; }));
    settle();
    otherDevice.clearRecords();
    takeRequests();

    controller().interfaces.setCurrentDeviceIndex (1);
    // The session reads the new unit in later messages, so between the switch and the next pump
    // the page is sure to be in the state under test.
    ASSERT_FALSE (session().hasReadCurrentUnit());

    EXPECT_FALSE (poll (1000));
    EXPECT_EQ (takeModuleRegisterRequests (otherDevice).joinIntoString (" "), juce::String());
    EXPECT_EQ (takeRequests().joinIntoString (" "), juce::String());
    EXPECT_FALSE ((bool) tree()[ids().OverCurrentDetected]);

    // Read: the page polls the unit that is current now.
    ASSERT_TRUE (pumpUntil ([this]
                            { return session().hasReadCurrentUnit(); }));
    settle();
    takeModuleRegisterRequests (otherDevice);
    EXPECT_TRUE (poll (1000));
    EXPECT_EQ (takeModuleRegisterRequests (otherDevice), pollReads);
}

TEST_F (ComboPage, overCurrentOfTheModuleUntilOverIsClicked)
{
    click (dc().variableDCButton);
    SimulatedComboModule::setLoadCurrent (unit(), 1, 0.001); // beyond the 255 μA threshold of range 0
    takeRequests();

    // The module latches; every poll while the flag is set turns the supply off again.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_TRUE (poll (100));
        auto expected = pollReads;
        expected.add ("w4=0");
        EXPECT_EQ (takeRequests(), expected);
        EXPECT_TRUE (dc().overCurrentButton.isVisible());
        EXPECT_FALSE (dc().variableDCButton.getToggleState());
    }

    EXPECT_EQ (dc().overCurrentButton.getTooltip(), "Overcurrent Detected");
    click (dc().overCurrentButton);
    EXPECT_FALSE (dc().overCurrentButton.isVisible());
    EXPECT_FALSE ((bool) tree()[ids().OverCurrentDetected]);
    EXPECT_EQ (takeRequests(), juce::StringArray ({ "w6=ff0" }));

    // Rewriting the threshold cleared the latch.
    ASSERT_TRUE (poll (100));
    EXPECT_EQ (takeRequests(), pollReads);
    EXPECT_FALSE (dc().overCurrentButton.isVisible());
}

TEST_F (ComboPage, withoutAUnitOnlyTheTreeChanges)
{
    ASSERT_TRUE (bus->unplug (devices[0]));
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getCurrentDevice() == nullptr; }));
    model().registers[10] = 0x03f7;

    // Without a device the poll still acts: it reads nothing and shows what the cache holds.
    EXPECT_TRUE (poll (100));
    EXPECT_EQ (page->pth.pressure.getText(), "1015 hPa");

    click (dc().dc5VButton);
    EXPECT_TRUE ((bool) tree()[ids().DC5V_POWER_ENABLED]);
    EXPECT_EQ (session().userMessage.toString(), "");
}

//==============================================================================
TEST_F (ComboPage, readingsOfTheCache)
{
    struct Case
    {
        const char* name;
        int range;
        std::vector<std::pair<int, juce::uint16>> registers;
        juce::Label& (*label) (ComboModuleComponent&);
        juce::String text;
        bool warning = false;
    };

    auto voltage = [] (ComboModuleComponent& p) -> juce::Label&
    { return p.dcPower.measuredVoltage; };
    auto current = [] (ComboModuleComponent& p) -> juce::Label&
    { return p.dcPower.measuredCurrent; };
    auto pressure = [] (ComboModuleComponent& p) -> juce::Label&
    { return p.pth.pressure; };
    auto temperature = [] (ComboModuleComponent& p) -> juce::Label&
    { return p.pth.temperature; };
    auto humidity = [] (ComboModuleComponent& p) -> juce::Label&
    { return p.pth.humidity; };

    // Each value is the register cut to its own bits, then scaled. 0xe123 keeps 13 bits, 0x123 =
    // 291 mV. 0x640 is 1600 steps, 100 mA at 62.5 μA in range 2 and 500 mA at 312.5 μA in range 3.
    // 4095 steps of 0.0625 μA round to 256 μA and warn, while 4000 steps in range 1 do not.
    // Temperature counts sixteenths: 0x169 = 361, and 361 / 16 = 22.56 shows as 22.6. In registers
    // 10 to 12, all value bits set means no reading.
    const Case cases[] = {
        { "voltage, bits 12-0", 0, { { 5, 0xe123 } }, voltage, "291 mV" },
        { "100 mA in range 2", 2, { { 7, 0x0640 } }, current, "100 mA" },
        { "4095 steps exceed range 0", 0, { { 7, 0x0fff } }, current, utf8 (u8"256 μA"), true },
        { "full scale is no warning", 1, { { 7, 0x0fa0 } }, current, utf8 (u8"1250 μA") },
        { "flag bits are not current", 3, { { 7, 0x8010 } }, current, "5 mA" },
        { "range 9 reads as range 3", 9, { { 7, 0x0640 } }, current, "500 mA" },
        { "pressure", 0, { { 10, 0x03f7 } }, pressure, "1015 hPa" },
        { "temperature", 0, { { 11, 0x0190 } }, temperature, utf8 (u8"25.0 °C") },
        { "temperature in sixteenths", 0, { { 11, 0x0169 } }, temperature, utf8 (u8"22.6 °C") },
        { "humidity", 0, { { 12, 0x002d } }, humidity, "45 %" },
        { "no pressure", 0, { { 10, 0x07ff } }, pressure, "----" },
        { "no pressure, upper bits ignored", 0, { { 10, 0xffff } }, pressure, "----" },
        { "no temperature", 0, { { 11, 0x03ff } }, temperature, "----" },
        { "no humidity", 0, { { 12, 0x007f } }, humidity, "----" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tree().setProperty (ids().DC_CURRENT_RANGE, c.range, nullptr);

        // Registers set by earlier cases stay in the cache, so a case looks only at the label its
        // own register feeds.
        for (auto [address, value] : c.registers)
            model().registers[(size_t) address] = value;

        // Renews the labels from the cache without a poll, so no read can overwrite the values
        // just set.
        page->updateReadings();

        auto& label = c.label (*page);
        EXPECT_EQ (label.getText(), c.text);
        const auto colour = getSkinColour (ids().ComboModule, c.warning ? ids().WarningColor : ids().LabelTextColor);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), colour);
    }
}

TEST_F (ComboPage, hexBytes)
{
    // Two digits are the least, not the most: 10 is padded to 0A, while 256 is not cut and gives
    // 100.
    const std::pair<int, const char*> cases[] = { { 0, "00" }, { 10, "0A" }, { 255, "FF" }, { 256, "100" } };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatHexByte (value), text) << value;
}

//==============================================================================
TEST_F (ComboPage, layout)
{
    struct Case
    {
        const char* name;
        juce::Component* component;
        juce::Rectangle<int> bounds; // in the page
    };

    // A component's bounds are relative to its parent, so it is the parent's area that is
    // converted to the page.
    auto inPage = [this] (juce::Component& c)
    { return page->getLocalArea (c.getParentComponent(), c.getBounds()); };

    // Bits run from right to left, 35 pixels apart: output 0 at 352, input 7 at 107 = 352 - 7 * 35
    // within the AUX panel, which starts at x 500. The PTH panel begins at y 329, above the DC
    // panel's end at 370, so the two overlap by 41 pixels.
    const Case cases[] = {
        { "DC panel", &page->dcPower, { 0, 0, 500, 370 } },
        { "AUX panel", &page->aux, { 500, 0, 500, 500 } },
        { "PTH panel", &page->pth, { 0, 329, 500, 320 } },
        { "target slider", &dc().targetSlider, { 160, 150, 300, 30 } },
        { "measured voltage", &dc().measuredVoltage, { 160, 187, 80, 26 } },
        { "measured current", &dc().measuredCurrent, { 160, 222, 80, 26 } },
        { "range box", &dc().rangeBox, { 160, 257, 100, 26 } },
        { "threshold slider", &dc().thresholdSlider, { 160, 288, 300, 30 } },
        { "OVER", &dc().overCurrentButton, { 160, 321, 60, 26 } },
        { "bit 7 label", aux().bitLabels[7], { 500 + 105, 89, 26, 26 } },
        { "bit 0 output", aux().outputToggles[0], { 500 + 352, 130, 22, 70 } },
        { "bit 7 input", aux().inputToggles[7], { 500 + 107, 196, 22, 70 } },
        { "input byte", &aux().inputHex, { 500 + 388, 216, 30, 30 } },
        { "output byte", &aux().outputHex, { 500 + 388, 150, 30, 30 } },
        { "humidity", &page->pth.humidity, { 160, 329 + 142, 70, 26 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (inPage (*c.component), c.bounds) << c.name;

    // The PTH panel lies over the foot of the "OVER" button, which must still take the click.
    tree().setProperty (ids().OverCurrentDetected, true, nullptr);
    // getComponentAt finds visible components only. The point (190, 340) lies in the button, y 321
    // to 347, and also in the PTH panel.
    page->setVisible (true);
    EXPECT_EQ (page->getComponentAt (190, 340), &dc().overCurrentButton);
}

TEST_F (ComboPage, paintsTheBitsAndTheOverButton)
{
    model().registers[3] = 0x0001; // input 0 on, the others off
    page->updateReadings();
    tree().setProperty (ids().AUX_OUTPUT, 0x01, nullptr);
    tree().setProperty (ids().OverCurrentDetected, true, nullptr);

    const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
    const auto track = page->getLookAndFeel().findColour (juce::Slider::trackColourId);

    // A toggle's knob sits at y 27.3 when on, 42.7 when off, 11 pixels right of its left edge.
    auto knob = [&image] (const juce::Component& toggle, bool on)
    {
        const auto origin = toggle.getParentComponent()->getPosition() + toggle.getPosition();
        return image.getPixelAt (origin.x + 11, origin.y + (on ? 27 : 43));
    };

    EXPECT_EQ (knob (*aux().inputToggles[0], true), juce::Colour (0xff999999)) << "inputs are disabled: grey";
    EXPECT_EQ (knob (*aux().inputToggles[1], false), juce::Colour (0xff999999));
    EXPECT_EQ (knob (*aux().outputToggles[0], true), track);
    EXPECT_EQ (knob (*aux().outputToggles[1], false), track);
    // The sample at y 334 is below the top of the PTH panel at 329, so it also shows that this
    // panel does not paint over the button.
    const auto over = image.getPixelAt (160 + 5, 321 + 13);
    EXPECT_GT (over.getRed(), 200) << "OVER is red";
    EXPECT_LT (over.getGreen(), 60);
}

TEST_F (ComboTab, showsTheCombinationPageInTheMainWindow)
{
    auto unit = makeUnit (1, SimulatedComboModule::moduleCode);
    SimulatedComboModule::setInputs (*unit, 1, 0x5a);
    unitsToPlug.add (unit);
    startController();
    session().comboModuleConfiguration.pacing = { 0, 0 };
    session().readFromHardware();
    application->showMainWindow();

    auto* w = window();
    ASSERT_NE (w, nullptr);
    ASSERT_NE (windowContent(), nullptr);
    auto& tabs = windowContent()->tabs;
    tabs.setCurrentTabIndex (tabs.getTabNames().indexOf ("Tyx-C"));
    auto* page = dynamic_cast<ComboModuleComponent*> (tabs.getCurrentContentComponent());
    ASSERT_NE (page, nullptr);

    // The session's read fills the cache; the heartbeat then polls the inputs.
    ASSERT_TRUE (pumpUntil ([this, page]
                            { return ! session().comboModuleConfiguration.isReading() && page->aux.inputHex.getText() == "5A"; },
                            10000));
    // Register 0 is not among the polled ones, so its value proves that the session's own read
    // filled the cache.
    EXPECT_EQ (session().comboModuleConfiguration.registers[0], SimulatedComboModule::defaultVersion);

    const auto image = w->createComponentSnapshot (w->getLocalBounds(), true, 1.0f);
    // The picture is left beside the test program. An old one is deleted first, because a
    // juce::FileOutputStream appends to a file that exists.
    auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("ComboPage.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
