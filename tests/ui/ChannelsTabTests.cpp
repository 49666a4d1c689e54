// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ControlSelectors.h"
#include "teds/TEDS.h"
#include "tests/ui/UiFixture.h"
#include "tests/ui/WindowManagerState.h"
#include "ui/channels/InputChannelComponent.h"
#include "ui/channels/OutputChannelComponent.h"

#include <cstdio>

using namespace vorn::test;

namespace
{
struct ChannelsTab : public UiFixture
{
    /** Plugs one unit, reads it and builds the main content for it. */
    MainContentComponent& open (juce::uint8 slot0, juce::uint8 slot1, juce::uint16 firmware = 0x4830)
    {
        // The order matters: the unit is queued before startAndRead, and the content is built
        // afterwards because its groups follow from the modules that were read.
        unitsToPlug.add (makeUnit (slot0, slot1, firmware));
        startAndRead();
        content = makeContent();
        show();
        return *content;
    }

    /** As open(), on a unit whose meters hold the levels set, without a signal of their own. */
    SimulatedUnit::Ptr openSteady (juce::uint8 slot0, juce::uint8 slot1)
    {
        auto unit = makeUnit (slot0, slot1);
        unit->setMeterTime (0.0);
        unitsToPlug.add (unit);
        startAndRead();
        content = makeContent();
        show();
        return unit;
    }

    /** On the desktop, as in the window: meters show their readings only while they show. */
    void show()
    {
        content->setSize (1000, 800);
        // Component::isShowing needs a native window at the top of the hierarchy. Without this
        // call the meters would count as hidden even with their parents visible.
        content->addToDesktop (0);
        content->setVisible (true);
    }

    // Valid only while channelsTab exists; it is null for a unit in its firmware-upgrade mode.
    ChannelsTabContentComponent& tab() { return content->channelsTab->content; }
    SimulatedUsbDevice& device() { return *devices[0]; }

    /** A strip's controls as a text: the children it shows, such as "TEDS gain CCP". */
    static juce::String describeControls (ChannelComponent& strip)
    {
        // A strip may own a control without adding it as a child, so the test is the control's
        // parent, not its existence. The parts come in a fixed order, which lets the texts be
        // compared exactly. A strip of neither subclass gives an empty text.
        juce::StringArray parts;

        if (auto* input = dynamic_cast<InputChannelComponent*> (&strip))
        {
            if (input->tedsButton.getParentComponent() == input)
                parts.add ("TEDS");
            if (input->gainBox.getParentComponent() == input)
                parts.add ("gain");
            if (input->ccpButton.getParentComponent() == input)
                parts.add ("CCP");
            if (input->headphoneToggle.getParentComponent() == input)
                parts.add ("switch");
        }
        else if (auto* output = dynamic_cast<OutputChannelComponent*> (&strip))
        {
            if (output->limitSlider.getParentComponent() == output)
                parts.add ("limit");
        }

        return parts.joinIntoString (" ");
    }

    /** Each group as "header: strip (controls), ...". */
    static juce::StringArray describeGroups (const juce::OwnedArray<ChannelGroupComponent>& groups)
    {
        juce::StringArray texts;

        for (auto* group : groups)
        {
            juce::StringArray strips;

            // The channel number, its name and its controls make one entry, such as "0 MIC1 (TEDS
            // gain CCP)". A strip without controls ends in "()".
            for (auto* strip : group->getStrips())
                strips.add (juce::String (strip->getChannel()) + " " + strip->getChannelName() + " (" + describeControls (*strip) + ")");

            texts.add (group->getName() + ": " + strips.joinIntoString (", "));
        }

        return texts;
    }

    // Null until open or the test itself builds it.
    std::unique_ptr<MainContentComponent> content;
};
} // namespace

TEST_F (ChannelsTab, groupsAndStripsFollowTheModules)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        juce::StringArray outputs, inputs;
    };
    const Case cases[] = {
        { "S and A",
          2,
          1,
          { "SLOT1 AMP/SPKR OUT: 0 SPKR (limit), 1 AMP1 (limit)", "SLOT2 AMP OUT: 2 AMP1 (limit), 3 AMP2 (limit)" },
          { "SLOT1 MIC IN: 0 MIC1 (TEDS gain CCP), 1 MIC2 (TEDS gain CCP)",
            "SLOT1 SPKR VMON: 2 VMON ()",
            "SLOT1 SPKR IMON: 3 IMON ()",
            "SLOT2 MIC IN: 4 MIC1 (TEDS gain CCP), 5 MIC2 (TEDS gain CCP), 6 MIC3 (TEDS gain CCP), 7 MIC4 (TEDS gain CCP)" } },
        { "H and empty",
          9,
          0,
          { "SLOT1 HEADPHONE OUT: 0 LEFT (limit), 1 RIGHT (limit)" },
          { "SLOT1 MIC IN: 0 MIC1 (TEDS gain CCP), 1 MIC2 (TEDS gain CCP)",
            "SLOT1 HEADPHONE VMON: 2 VMON (switch)",
            "SLOT1 HEADPHONE IMON: 3 IMON (switch)" } },
        { "L and C",
          4,
          7,
          { "SLOT1 LINE OUT: 0 LINE1 (limit), 1 LINE2 (limit)" },
          { "SLOT1 MIC IN: 0 MIC1 (TEDS gain CCP), 1 MIC2 (TEDS gain CCP), 2 MIC3 (TEDS gain CCP), 3 MIC4 (TEDS gain CCP)" } },
        // The combination module shows no strips; the A module's start at its own channels.
        { "C and A",
          7,
          1,
          { "SLOT2 AMP OUT: 2 AMP1 (limit), 3 AMP2 (limit)" },
          { "SLOT2 MIC IN: 4 MIC1 (TEDS gain CCP), 5 MIC2 (TEDS gain CCP), 6 MIC3 (TEDS gain CCP), 7 MIC4 (TEDS gain CCP)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        content = nullptr;
        restart();
        open (c.slot0, c.slot1);

        EXPECT_EQ (describeGroups (tab().outputGroups), c.outputs) << describeGroups (tab().outputGroups).joinIntoString ("; ");
        EXPECT_EQ (describeGroups (tab().inputGroups), c.inputs) << describeGroups (tab().inputGroups).joinIntoString ("; ");
    }
}

TEST_F (ChannelsTab, digitalGroupsHaveNoControlsAndTheirOwnColours)
{
    open (3, 5); // M and T: 20 outputs, 20 inputs

    ASSERT_EQ (tab().outputGroups.size(), 2);
    ASSERT_EQ (tab().inputGroups.size(), 2);
    // The twenty outputs split into ten and ten, so the first TDM strip is channel 10, while its
    // name counts from 1 within the group.
    auto* tdmOut = tab().outputGroups[1]->getStrips()[0];
    EXPECT_EQ (tdmOut->getChannelName(), "TDM OUT1");
    EXPECT_EQ (tdmOut->getChannel(), 10);
    EXPECT_EQ (describeControls (*tdmOut), "");
    EXPECT_EQ (tdmOut->labelColour, juce::Colour (0xffffe5fd));
    EXPECT_EQ (tab().inputGroups[1]->getStrips()[9]->getChannelName(), "TDM IN10");
    EXPECT_EQ (tab().inputGroups[0]->getStrips()[0]->labelColour, juce::Colour (0xffffeea2));

    // The outer slot's TDM OUT starts level with its TDM IN.
    EXPECT_EQ (tab().outputGroups[1]->getY(), tab().inputGroups[1]->getY());
}

TEST_F (ChannelsTab, controlChangeSendsExactlyItsRequest)
{
    open (9, 1); // H in slot 0, A in slot 1

    // The second strip of the first group is input 1, which is the index after the slash in "set
    // 82/1".
    auto& input = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[0]->getStrips()[1]);
    // Group 1 is the headphone module's VMON. Its switch belongs to the module and not to a
    // channel, so its request carries the module index 0.
    auto& monitor = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[1]->getStrips()[0]);
    // The headphone module takes outputs 0 and 1, so the first output of the module in slot 1 is
    // 2.
    auto& output = dynamic_cast<OutputChannelComponent&> (*tab().outputGroups[1]->getStrips()[0]);
    ASSERT_EQ (output.getChannel(), 2);
    EXPECT_EQ (monitor.moduleSlot, 0);
    EXPECT_EQ (monitor.moduleIndex, 0);

    struct Case
    {
        const char* name;
        // Held as a function so that it runs inside the loop, after the records were cleared.
        std::function<void()> change;
        const char* request;
        // Payload in the order sent. The limit is a four-byte value with its lowest byte first, so
        // 0x000e38e3 goes out as e3 38 0e 00.
        std::vector<juce::uint8> data;
    };
    // The cases share the controls, so their order counts. JUCE notifies only when a toggle really
    // changes, so LEFT can send something only because RIGHT came before it.
    const Case cases[] = {
        { "gain 10x", [&]
          { input.gainBox.setSelectedId (10, juce::sendNotificationSync); },
          "set 82/1",
          { 10 } },
        { "CCP on", [&]
          { input.ccpButton.setToggleState (true, juce::sendNotificationSync); },
          "set 83/1",
          { 1 } },
        { "switch RIGHT", [&]
          { monitor.headphoneToggle.setToggleState (true, juce::sendNotificationSync); },
          "set 8f/0",
          { 1 } },
        { "switch LEFT", [&]
          { monitor.headphoneToggle.setToggleState (false, juce::sendNotificationSync); },
          "set 8f/0",
          { 0 } },
        // 1.5 V of 13.5: round (1.5 / 13.5 * 8388607) = 932067 = 0x000e38e3
        { "limit 1.5 V", [&]
          { output.limitSlider.setValue (1.5, juce::sendNotificationSync); },
          "set 90/2",
          { 0xe3, 0x38, 0x0e, 0x00 } },
    };

    for (const auto& c : cases)
    {
        device().clearRecords();
        c.change();

        // Keep this copy alive: the reference taken from it below points into it.
        const auto records = device().getRecords();
        // An assertion and not an expectation, because front() needs at least one record.
        ASSERT_EQ (describeRequests (device()), juce::StringArray (c.request)) << c.name;
        const auto& sent = records.front().dataOut;
        EXPECT_EQ (std::vector<juce::uint8> ((const juce::uint8*) sent.getData(), (const juce::uint8*) sent.getData() + sent.getSize()),
                   c.data)
            << c.name;
    }

    // The changes must reach the session as well. The switch is stored counting from 1 but sent
    // counting from 0, so LEFT, set last, went out as 0 and is stored as 1.
    EXPECT_EQ (static_cast<int> (session().getInputTree (1)[ids().MicGain]), 10);
    EXPECT_EQ (static_cast<int> (session().getModuleTreeForSlot (0)[ids().HeadphoneImpedanceSelect]), 1);
}

TEST_F (ChannelsTab, treeChangesMoveControlsWithoutSending)
{
    open (9, 1);
    auto& input = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[0]->getStrips()[0]);
    // Group 2 is the headphone IMON, which carries the same switch as the VMON group before it.
    auto& monitor = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[2]->getStrips()[0]);
    auto& output = dynamic_cast<OutputChannelComponent&> (*tab().outputGroups[0]->getStrips()[1]);

    // The limit starts out as a float, and 4.24f widened to double is not the double 4.24, so the
    // expected value goes through the same conversion.
    EXPECT_DOUBLE_EQ (output.limitSlider.getMaximum(), static_cast<double> (4.24f));
    EXPECT_DOUBLE_EQ (output.limitSlider.getInterval(), 0.01);
    EXPECT_EQ (output.limitSlider.getTextValueSuffix(), " Vpk");

    // Drops the requests made while the unit was read, so anything recorded from here on comes
    // from the tree changes.
    device().clearRecords();
    // ValueTree calls its listeners synchronously, and the checks below follow without running the
    // message loop.
    session().getInputTree (0).setProperty (ids().MicGain, 100, nullptr);
    session().getInputTree (0).setProperty (ids().ConstantCurrent, true, nullptr);
    session().getModuleTreeForSlot (0).setProperty (ids().HeadphoneImpedanceSelect, 2, nullptr);
    session().getOutputTree (1).setProperty (ids().OutputLimitVolts, 2.5, nullptr);

    EXPECT_EQ (input.gainBox.getSelectedId(), 100);
    EXPECT_EQ (input.gainBox.getText(), "100x");
    EXPECT_TRUE (input.ccpButton.getToggleState());
    EXPECT_TRUE (monitor.headphoneToggle.getToggleState());
    EXPECT_DOUBLE_EQ (output.limitSlider.getValue(), 2.5);
    // Otherwise a value written to the tree would go out as a request merely because a control
    // moved to show it.
    EXPECT_TRUE (device().getRecords().empty());

    // Only 2 means RIGHT; a gain the box lacks leaves it without a choice.
    session().getModuleTreeForSlot (0).setProperty (ids().HeadphoneImpedanceSelect, 3, nullptr);
    EXPECT_FALSE (monitor.headphoneToggle.getToggleState());
    session().getInputTree (0).setProperty (ids().MicGain, 5, nullptr);
    // JUCE gives id 0 when no item is selected.
    EXPECT_EQ (input.gainBox.getSelectedId(), 0);
}

TEST_F (ChannelsTab, meterPollRequestsPerBeatByFirmware)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        juce::StringArray requests;
        bool modeBox;
    };
    const Case cases[] = {
        { "mean-square meters", 0x4830, { "get a0/0", "get a1/0", "get a2/0", "get a3/0" }, true },
        { "first with mean squares", 0x4820, { "get a0/0", "get a1/0", "get a2/0", "get a3/0" }, true },
        { "peaks only", 0x481f, { "get a0/0", "get a1/0" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        content = nullptr;
        restart();
        open (1, 4, c.firmware);
        device().getUnit().setMeterTime (0.0);
        device().getUnit().setMeterLevel (false, 0, 0.5);
        auto& meter = tab().inputGroups[0]->getStrips()[0]->meter;
        const auto before = meter.getValue();

        device().clearRecords();
        content->heartbeat (juce::RelativeTime::milliseconds (50));
        EXPECT_EQ (describeRequests (device()), c.requests);
        EXPECT_NE (meter.getValue(), before) << "the meters move with or without mean squares";

        const auto records = device().getRecords();
        EXPECT_EQ (records[0].setup.length, 16); // four outputs, 4 bytes each
        EXPECT_EQ (records[1].setup.length, 32); // eight inputs

        if (c.modeBox)
        {
            EXPECT_EQ (records[3].setup.length, 64);
        }

        for (auto* group : tab().inputGroups)
        {
            EXPECT_EQ (group->meterModeBox.getParentComponent() != nullptr, c.modeBox);
            EXPECT_EQ (group->getStrips()[0]->meter.isPeakMode(), ! c.modeBox);
        }
    }
}

// The meters are polled whatever shows; only the drawing waits for someone to see it.
TEST_F (ChannelsTab, meterPollSendsTheSameRequestsWhateverShows)
{
    auto unit = openSteady (1, 4);
    unit->setMeterLevel (false, 0, 0.5);

    auto& tabs = content->tabs;
    auto* mic1 = tab().inputGroups[0]->getStrips()[0];
    const juce::StringArray requests { "get a0/0", "get a1/0", "get a2/0", "get a3/0" };

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        bool metersShow;
    };
    const Case cases[] = {
        { "channels tab", [&]
          { tabs.setCurrentTabIndex (0); },
          true },
        { "another tab", [&]
          { tabs.setCurrentTabIndex (tabs.getNumTabs() - 1); },
          false },
        { "hidden window", [&]
          { tabs.setCurrentTabIndex (0);
            content->setVisible (false); },
          false },
        { "shown again", [&]
          { content->setVisible (true); },
          true },
    };

    double level = 0.5;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        ASSERT_EQ (mic1->meter.isShowing(), c.metersShow);

        // A new level each time, so a meter that shows has a new text to show.
        level /= 2.0;
        unit->setMeterLevel (false, 0, level);
        const auto textBefore = mic1->readout.getText();

        for (int beat = 0; beat < 3; ++beat)
        {
            device().clearRecords();
            content->heartbeat (juce::RelativeTime::milliseconds (50));
            EXPECT_EQ (describeRequests (device()), requests) << "beat " << beat;
        }

        EXPECT_EQ (mic1->readout.getText() != textBefore, c.metersShow) << mic1->readout.getText();
    }
}

TEST_F (ChannelsTab, aReadoutOutOfViewShowsItsReadingAsItScrollsIn)
{
    auto unit = openSteady (1, 4);
    content->setSize (1000, 250);

    auto* strip = tab().inputGroups.getLast()->getStrips().getLast();
    auto& viewport = *content->channelsTab;
    viewport.setViewPosition (0, 0);
    ASSERT_TRUE (strip->meter.isShowing()) << "shown, though out of view";
    ASSERT_FALSE (MeterComponent::isShowingOnScreen (strip->meter)) << "the view must scroll for this test";

    unit->setMeterLevel (false, strip->getChannel(), 0.25);
    const auto textBefore = strip->readout.getText();

    for (int beat = 0; beat < 3; ++beat)
        content->heartbeat (juce::RelativeTime::milliseconds (50));

    EXPECT_EQ (strip->readout.getText(), textBefore) << "a readout out of view is not set";

    // In view, it shows the last reading at once, before the next beat.
    viewport.setViewPosition (0, strip->meter.getScreenY() - viewport.getViewedComponent()->getScreenY());
    ASSERT_TRUE (MeterComponent::isShowingOnScreen (strip->meter));
    EXPECT_NE (strip->readout.getText(), textBefore);
    EXPECT_EQ (strip->readout.getText(), MeterComponent::formatReadout (strip->meter.getValue(), strip->meter.getDecimals(), strip->meter.getUnit()));
}

// Every way for a strip to leave sight and come back, with a signal that moves on
// every beat: out of sight the strip formats nothing (also a minimised window, which
// the framework goes on painting); the first paint after it comes back, before another
// beat, shows the latest reading, whether the polls run inline or on the poll thread
// (where the last reading out of sight waits for the next beat).
TEST_F (ChannelsTab, aStripComingIntoSightShowsTheLatestReadingAtOnce)
{
    struct Move
    {
        const char* name;
        std::function<void()> leave, enter;
    };

    for (const auto onPollThread : { false, true })
    {
        SCOPED_TRACE (onPollThread ? "on the poll thread" : "inline");
        content = nullptr;
        restart();
        auto unit = openSteady (1, 4);
        controller().heartbeat.stopTimer(); // the test beats

        if (onPollThread)
            controller().pollThread.start();

        auto& tabs = content->tabs;
        auto& viewport = *content->channelsTab;
        auto* group = tab().inputGroups.getLast();
        auto* strip = group->getStrips().getLast(); // the last in its column
        int readings = 0;

        // One beat, at a new level unless told, its delivery delivered and the window's
        // paints done.
        const auto beat = [&] (bool newLevel = true)
        {
            readings += newLevel ? 1 : 0;
            unit->setMeterLevel (false, strip->getChannel(), 0.05 + 0.01 * (readings % 50));
            content->heartbeat (juce::RelativeTime::milliseconds (50));
            ASSERT_TRUE (waitForPollThread());
            pumpFor (20);
        };

        const Move moves[] = {
            { "another tab", [&]
              { tabs.setCurrentTabIndex (tabs.getNumTabs() - 1); },
              [&]
              { tabs.setCurrentTabIndex (0); } },
            { "window hidden", [&]
              { content->setVisible (false); },
              [&]
              { content->setVisible (true); } },
            { "window minimised", [&]
              { setMinimisedByWindowManager (*content, true); },
              [&]
              { setMinimisedByWindowManager (*content, false); } },
            { "scrolled out of view", [&]
              {
                  content->setSize (1000, 250);
                  viewport.setViewPosition (0, 0); },
              [&]
              { viewport.setViewPosition (0, strip->meter.getScreenY() - viewport.getViewedComponent()->getScreenY()); } },
            { "window made smaller", [&]
              {
                  content->setSize (1000, 250);
                  viewport.setViewPosition (0, 0); },
              [&]
              { content->setSize (1000, 800); } },
            { "group collapsed", [&]
              { group->expandButton.setToggleState (false, juce::sendNotificationSync); },
              [&]
              { group->expandButton.setToggleState (true, juce::sendNotificationSync); } },
        };

        for (const auto& move : moves)
        {
            SCOPED_TRACE (move.name);
            beat();
            ASSERT_TRUE (MeterComponent::isShowingOnScreen (strip->readout));
            const auto shownBefore = strip->readout.getText();

            // Beats for as long as a window's state is taken on trust, then beats that
            // must format nothing.
            move.leave();
            const auto left = juce::Time::getMillisecondCounterHiRes();

            while (juce::Time::getMillisecondCounterHiRes() - left <= MeterComponent::minimisedStateLifetimeMs)
                beat();

            const auto outOfSight = strip->readout.getText();

            for (int i = 0; i < 4; ++i)
                beat();

            EXPECT_EQ (strip->readout.getText(), outOfSight) << "out of sight, nothing is formatted";
            ASSERT_FALSE (MeterComponent::isShowingOnScreen (strip->readout));

            // The window's next paint, before the next beat.
            move.enter();
            content->createComponentSnapshot (content->getLocalBounds());
            const auto shownAtOnce = strip->readout.getText();
            const auto valueAtOnce = strip->meter.getValue();

            beat (false);
            EXPECT_NE (shownAtOnce, shownBefore);
            EXPECT_EQ (shownAtOnce, strip->readout.getText()) << "the first paint shows what the next beat would";
            EXPECT_EQ (valueAtOnce, strip->meter.getValue());
        }

        controller().pollThread.stop();
    }
}

TEST_F (ChannelsTab, tooltipsPollTheMouseOnlyWhileTheWindowShows)
{
    open (1, 4);
    content->heartbeat (juce::RelativeTime::milliseconds (50));
    EXPECT_NE (content->tooltipWindow, nullptr);
    EXPECT_EQ (content->tooltipWindow->getParentComponent(), content.get());

    content->setVisible (false);
    content->heartbeat (juce::RelativeTime::milliseconds (50));
    EXPECT_EQ (content->tooltipWindow, nullptr);

    content->setVisible (true);
    content->heartbeat (juce::RelativeTime::milliseconds (50));
    EXPECT_NE (content->tooltipWindow, nullptr);
}

TEST_F (ChannelsTab, metersShowTheUnitsReadings)
{
    auto unit = openSteady (1, 0);
    unit->setMeterLevel (false, 2, 0.5);
    unit->setMeterLevel (true, 1, 0.25);

    // Peak mode and volts: half of the 8.75 V full scale.
    auto state = getInputGroupsTree (controller().settings.tree).getChild (0);
    state.setProperty (ids().MeterMode, 1, nullptr);
    state.setProperty (TEDS::ids().Units, (int) MeterUnit::volts, nullptr);
    getOutputGroupsTree (controller().settings.tree).getChild (0).setProperty (ids().MeterMode, 1, nullptr);
    content->heartbeat (juce::RelativeTime());

    auto* mic3 = tab().inputGroups[0]->getStrips()[2];
    EXPECT_NEAR (mic3->meter.getValue(), 4.375f, 0.01f);
    EXPECT_EQ (mic3->readout.getText(), "4.375 V");
    EXPECT_NEAR (tab().outputGroups[0]->getStrips()[1]->meter.getValue(), 0.25f * 13.5f, 0.01f);

    // A failed input-peak request updates no meter, outputs included.
    unit->setMeterLevel (false, 2, 0.1);
    unit->setMeterLevel (true, 1, 0.1);
    device().failRequest (0xA1);
    content->heartbeat (juce::RelativeTime());
    EXPECT_NEAR (mic3->meter.getValue(), 4.375f, 0.01f);
    EXPECT_NEAR (tab().outputGroups[0]->getStrips()[1]->meter.getValue(), 0.25f * 13.5f, 0.01f);

    content->heartbeat (juce::RelativeTime());
    EXPECT_NEAR (mic3->meter.getValue(), 0.875f, 0.01f);
}

// Another unit becomes current: while the session reads it (for a while, on a slow
// unit) these strips are still the other unit's, and its readings do not show in them.
TEST_F (ChannelsTab, metersPollOnlyWhileTheSessionHoldsTheCurrentUnit)
{
    open (1, 0);
    auto other = makeUnit (1, 0);
    other->setMeterTime (0.0);
    other->setMeterLevel (false, 2, 0.9);
    auto& otherDevice = *bus->plug (other);
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getDevices().size() == 2; }));
    pumpFor (20); // the first unit's strips, built again for the list's change

    auto* mic3 = tab().inputGroups[0]->getStrips()[2];
    content->heartbeat (juce::RelativeTime());
    const auto before = mic3->meter.getValue();
    otherDevice.clearRecords();

    controller().interfaces.setCurrentDeviceIndex (1);
    ASSERT_FALSE (session().hasReadCurrentUnit());
    content->heartbeat (juce::RelativeTime());
    EXPECT_EQ (otherDevice.getRecords().size(), 0u);
    EXPECT_EQ (mic3->meter.getValue(), before);

    // Read, but not announced yet: a beat between the two (the announcement is a
    // message of its own) finds the first unit's strips still there.
    size_t requestsBetween = 1;
    float valueBetween = 0.0f;
    session().readAndAnnounce ([&]
                               {
                                   otherDevice.clearRecords();
                                   content->heartbeat (juce::RelativeTime());
                                   requestsBetween = otherDevice.getRecords().size();
                                   valueBetween = mic3->meter.getValue(); });
    ASSERT_TRUE (session().hasReadCurrentUnit());
    EXPECT_EQ (requestsBetween, 0u);
    EXPECT_EQ (valueBetween, before);

    // Announced: the new strips show the unit that is current now.
    pumpFor (20);
    otherDevice.clearRecords();
    content->heartbeat (juce::RelativeTime());
    EXPECT_GT (otherDevice.countRequests (0xA1), 0);
    EXPECT_NEAR (tab().inputGroups[0]->getStrips()[2]->meter.getValue(), 0.9f * 8.75f / std::sqrt (2.0f), 0.01f)
        << "the RMS of the other unit's signal";
}

TEST_F (ChannelsTab, onThePollThreadMetersComeBackWhenASilentUnitAnswersAgain)
{
    auto unit = openSteady (1, 0);
    unit->setMeterLevel (false, 2, 0.5);
    controller().pollThread.start();

    auto* mic3 = tab().inputGroups[0]->getStrips()[2];
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return mic3->meter.getValue() > 0.0f; }));

    // A request that waits its whole time-out in vain makes the unit silent; the
    // message thread goes on meanwhile, as the poll thread waits.
    auto current = controller().interfaces.getCurrentDevice();
    device().setLatency (UsbDevice::transferTimeoutMs + 500);
    juce::uint8 byte = 0;
    EXPECT_TRUE (current->getRequest (TyxXUInterface::controlUnitId, 0x82, 0, &byte, 1, "MIC gain 0").isNotEmpty());
    ASSERT_TRUE (current->isSilent());

    // Slow, then quick again: the first answer ends the silence, and the meters show
    // the new level as soon as the polls are answered in time.
    unit->setMeterLevel (false, 2, 0.125);
    const auto before = mic3->meter.getValue();
    device().setLatency (150);
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! current->isSilent(); },
                                        TyxXUInterface::pollRetryMs + UsbDevice::transferTimeoutMs));
    device().setLatency (0);
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return mic3->meter.getValue() < before; },
                                        2 * TyxXUInterface::pollRetryMs + 500));

    controller().pollThread.stop();
}

TEST_F (ChannelsTab, onThePollThreadAHiddenWindowsMetersAreAskedAtTheFullPaceWhileTheBeatsComeSeldom)
{
    // A meter poll is four requests; a unit this slow to answer each one.
    for (const int latencyMs : { 0, 10, 20, 60 })
    {
        SCOPED_TRACE ("latency " + juce::String (latencyMs) + " ms");
        content = nullptr;
        restart();
        open (1, 0);
        auto& unit = device().getUnit();
        unit.setMeterTime (0.0);
        unit.setMeterLevel (false, 2, 0.0);
        device().setLatency (latencyMs);
        controller().pollThread.start();
        controller().heartbeat.start();

        content->setVisible (false);
        ASSERT_TRUE (pumpUntil ([this]
                                { return controller().heartbeat.isBeatingHidden(); }));

        // The poll thread repeats the meter polls between the seldom beats, as the
        // full beat would ask: one a beat, or one on each beat after a poll that
        // outlasted beats. Without the repeats there would be one in five; with runs
        // that piled up, more.
        const auto beatsPerPoll = 1 + 4 * latencyMs / Heartbeat::periodMs;
        const auto atFullBeat = 2000 / (Heartbeat::periodMs * beatsPerPoll);
        device().clearRecords();
        pumpFor (2000);
        const auto asked = device().countRequests (ControlSelector::outputPeakMeters);
        std::printf ("%d ms a request: %d meter polls in 2 s hidden, %d at the full beat\n", latencyMs, asked, atFullBeat);
        EXPECT_GE (asked, atFullBeat / 2);
        EXPECT_LE (asked, atFullBeat + atFullBeat / 5 + 2);

        // Shown again, the page takes up the full beat and shows new readings.
        auto* mic3 = tab().inputGroups[0]->getStrips()[2];
        unit.setMeterLevel (false, 2, 0.5);
        content->setVisible (true);
        EXPECT_FALSE (controller().heartbeat.isBeatingHidden());
        EXPECT_TRUE (pumpUntil ([&]
                                { return mic3->meter.getValue() > 0.0f; }));

        controller().pollThread.stop();
    }
}

TEST_F (ChannelsTab, collapsingAGroupShrinksItsStrips)
{
    open (1, 0);
    auto* group = tab().inputGroups[0];
    const auto before = group->getHeight();

    group->expandButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (static_cast<bool> (getInputGroupsTree (controller().settings.tree).getChild (0)[ids().Expanded]));
    EXPECT_LT (group->getHeight(), before);
    EXPECT_EQ (group->getStrips()[0]->getHeight(), 10);
    // Collapsed strips have no gap between them.
    EXPECT_EQ (group->getStrips()[1]->getY(), group->getStrips()[0]->getBottom());

    auto& mic = dynamic_cast<InputChannelComponent&> (*group->getStrips()[0]);
    EXPECT_FALSE (mic.gainBox.isVisible());
    EXPECT_FALSE (mic.readout.isVisible());

    // Every rebuild shows the groups expanded again.
    session().changeBroadcaster.sendSynchronousChangeMessage();
    // The rebuild makes new groups, so the group is fetched again instead of using the pointer
    // from above.
    EXPECT_TRUE (tab().inputGroups[0]->isExpanded());
}

TEST_F (ChannelsTab, noGroupCoversAnotherWhateverIsCollapsed)
{
    const auto files = juce::File (VORN_SOURCE_DIR).getChildFile ("simulator/units").findChildFiles (juce::File::findFiles, false, "*.xml");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        content = nullptr;
        restart();
        juce::String error;
        auto unit = SimulatedUnit::fromXml (file.loadFileAsString(), error);
        ASSERT_NE (unit, nullptr) << error;
        unitsToPlug.add (unit);
        startAndRead();
        content = makeContent();
        content->setSize (1000, 800);

        if (content->channelsTab == nullptr)
            continue; // a unit in its firmware-upgrade mode shows no channels

        juce::Array<ChannelGroupComponent*> groups;
        groups.addArray (tab().outputGroups);
        groups.addArray (tab().inputGroups);
        ASSERT_LT (groups.size(), 16);

        // Level partners as the expanded layout places them: the outer slot's digital
        // output group and input group.
        const auto outerDigital = [] (const juce::OwnedArray<ChannelGroupComponent>& list) -> ChannelGroupComponent*
        {
            for (auto* group : list)
                if (group->getGroup().moduleSlot > 0 && group->getGroup().unitKind == UnitKind::digital)
                    return group;

            return nullptr;
        };

        for (int pattern = 0; pattern < (1 << groups.size()); ++pattern)
        {
            for (int i = 0; i < groups.size(); ++i)
                groups[i]->expandButton.setToggleState ((pattern & (1 << i)) == 0, juce::dontSendNotification);

            content->channelsTab->resized();

            for (int i = 0; i < groups.size(); ++i)
            {
                // The content reaches below every group, so that each can be scrolled to.
                EXPECT_GE (tab().getHeight(), groups[i]->getBottom()) << "collapsed pattern " << pattern << ": " << groups[i]->getName();

                for (int j = i + 1; j < groups.size(); ++j)
                    EXPECT_FALSE (groups[i]->getBounds().intersects (groups[j]->getBounds()))
                        << "collapsed pattern " << pattern << ": " << groups[i]->getName() << " and " << groups[j]->getName();
            }

            auto* output = outerDigital (tab().outputGroups);
            auto* input = outerDigital (tab().inputGroups);

            if (pattern == 0 && output != nullptr && input != nullptr)
            {
                EXPECT_EQ (output->getY(), input->getY()) << "expanded, the digital groups start level";
            }
        }
    }
}

TEST_F (ChannelsTab, stripsPlaceTheirControlsFromTheSkin)
{
    open (9, 1); // H: headphone outputs and monitors; A: microphones
    // The headphone module has three input groups (microphones, VMON, IMON), so the microphones of
    // the second slot are group 3.
    auto& mic = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[3]->getStrips()[0]);
    auto& monitor = dynamic_cast<InputChannelComponent&> (*tab().inputGroups[1]->getStrips()[0]);
    auto& output = dynamic_cast<OutputChannelComponent&> (*tab().outputGroups[0]->getStrips()[0]);
    // The meter and the readout stretch or move with the strip. The readout, for example, starts
    // at w - 145 and is 140 wide, so it ends 5 pixels from the right edge.
    const auto w = mic.getWidth();

    // ControlY 0.145 of a 60-pixel strip is 8.7: the row is at 9.
    struct Case
    {
        const char* name;
        // A reference, because components cannot be copied.
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { "TEDS", mic.tedsButton, { 90, 9, 45, 22 } },
        { "gain", mic.gainBox, { 140, 9, 70, 22 } },
        { "CCP", mic.ccpButton, { 215, 9, 45, 22 } },
        { "switch", monitor.headphoneToggle, { 99, 9, 150, 22 } },
        { "limit", output.limitSlider, { 108, 9, 190, 22 } },
        { "meter", mic.meter, { 4, 38, w - 8, 20 } },
        { "readout", mic.readout, { w - 145, 2, 140, 34 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component.getBounds(), c.bounds) << c.name;

    EXPECT_FLOAT_EQ (mic.readout.getFont().getHeight(), 0.7f * 34.0f);
    EXPECT_EQ (mic.gainBox.getTooltip(), "Set input gain");
    EXPECT_EQ (mic.ccpButton.getTooltip(), "Enable constant current power");
    EXPECT_EQ (output.limitSlider.getTooltip(), "Peak output level limit");

    // The switch draws LEFT bright while it is off.
    const auto image = monitor.headphoneToggle.createComponentSnapshot (monitor.headphoneToggle.getLocalBounds(), true, 1.0f);
    // Counts clearly bright and nearly opaque pixels on both sides of x = 62, where the two labels
    // are told apart. The thresholds keep faint text edges out of the count, so the side that is
    // not chosen must give exactly 0.
    int brightLeft = 0, brightRight = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.9f && image.getPixelAt (x, y).getAlpha() > 0xc0)
                (x < 62 ? brightLeft : brightRight) += 1;
    EXPECT_GT (brightLeft, 10);
    EXPECT_EQ (brightRight, 0);
}

// Another unit becomes current and its read is delivered: until its announcement has
// rebuilt the strips, the strips shown are still the unit's before, and what is set
// or asked for in them reaches no unit; the rebuilt strips reach the new one.
TEST_F (ChannelsTab, theStripsOfTheUnitBeforeReachNoUnitUntilTheyAreBuiltAgain)
{
    open (1, 0);
    auto& otherDevice = *bus->plug (makeUnit (1, 0));
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getDevices().size() == 2; }));

    const auto mic = [this]
    { return dynamic_cast<InputChannelComponent*> (tab().inputGroups[0]->getStrips()[0]); };

    const std::pair<const char*, std::function<void()>> controls[] = {
        { "gain box", [&]
          { mic()->gainBox.setSelectedItemIndex (mic()->gainBox.getSelectedItemIndex() == 1 ? 2 : 1, juce::sendNotificationSync); } },
        { "CCP button", [&]
          {
              mic()->ccpButton.setToggleState (! mic()->ccpButton.getToggleState(), juce::dontSendNotification);
              mic()->ccpButton.onClick();
          } },
        { "TEDS button", [&]
          { mic()->tedsButton.onClick(); } },
        { "output limit", [&]
          {
              auto* output = dynamic_cast<OutputChannelComponent*> (tab().outputGroups[0]->getStrips()[0]);
              output->limitSlider.setValue (output->limitSlider.getValue() > 1.0 ? 0.5 : 1.5, juce::sendNotificationSync);
          } },
    };

    const auto showUnit = [this] (int index)
    {
        controller().interfaces.setCurrentDeviceIndex (index);
        ASSERT_TRUE (pumpUntil ([this]
                                { return session().hasReadCurrentUnit(); }));
        pumpFor (20); // the strips built again for the read's announcement
    };

    for (const auto& [name, use] : controls)
    {
        SCOPED_TRACE (name);
        showUnit (0);
        ASSERT_FALSE (HasFatalFailure());

        // The read delivered, its announcement not yet.
        controller().interfaces.setCurrentDeviceIndex (1);
        session().readFromHardware();
        ASSERT_TRUE (session().hasReadCurrentUnit());
        otherDevice.clearRecords();
        use();
        EXPECT_EQ (otherDevice.getRecords().size(), 0u);

        ASSERT_TRUE (pumpUntil ([this]
                                { return session().hasReadCurrentUnit(); }));
        pumpFor (20);
        otherDevice.clearRecords();
        use();
        EXPECT_GT (otherDevice.getRecords().size(), 0u) << "the strips built for the unit reach it";
        pumpFor (20);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpFor (20);
    }
}
