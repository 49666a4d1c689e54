// SPDX-License-Identifier: GPL-3.0-or-later
#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/channels/ChannelGroupComponent.h"

#include <gtest/gtest.h>

namespace
{
// Tests a channel group on its own, without a device: a hand-made description, a state tree and a
// strip factory go in, and the tests read back bounds, boxes, strips and pixels. A ValueTree is a
// handle to shared data, so the tree a test keeps is the one the group works on, and changes can
// be checked in both directions. The column given to a layout is passed by reference and comes
// back moved down for the next group.
ChannelLayout::Group makeGroup (const char* name, int count, int kind, int slot, float fullScale = 8.75f)
{
    ChannelLayout::Group g;
    g.channelCount = count;
    g.name = name;
    g.fullScale = fullScale;
    g.meterMaximum = fullScale;
    g.unitKind = kind;
    g.moduleSlot = slot;
    return g;
}

ChannelGroupComponent::StripFactory plainStrips()
{
    return [] (int channel, int type, float fullScale, float maximum, juce::String name)
    {
        return std::make_unique<ChannelComponent> (channel, type, fullScale, maximum, name, nullptr);
    };
}

juce::ValueTree makeState (bool expanded, int mode, int units)
{
    juce::ValueTree state (ids().InputGroup);
    state.setProperty (ids().Expanded, expanded, nullptr);
    state.setProperty (ids().MeterMode, mode, nullptr);
    state.setProperty (TEDS::ids().Units, units, nullptr);
    return state;
}
} // namespace

TEST (ChannelGroupComponent, headerNamesTheSlotAndTheGroup)
{
    struct Case
    {
        const char* name;
        int slot;
        const char* header;
    };
    // Slots count from 0 and the header from 1; with an empty name the blank after the number goes
    // too.
    const Case cases[] = { { "MIC IN", 0, "SLOT1 MIC IN" }, { "TDM IN", 1, "SLOT2 TDM IN" }, { "", 1, "SLOT2" } };

    for (const auto& c : cases)
    {
        ChannelGroupComponent group (makeGroup (c.name, 1, UnitKind::volts, c.slot), makeState (true, 0, 0), true, {}, 0,
                                     plainStrips(), [] {});
        EXPECT_EQ (group.getName(), juce::String (c.header));
    }
}

TEST (ChannelGroupComponent, stripsTakeTheirChannelsFromTheList)
{
    juce::Array<ChannelInfo> channels;
    for (int i = 0; i < 4; ++i)
        channels.add ({ 0, "MIC" + juce::String (i + 1) });
    channels.add ({ 2, "VMON" });

    // The second group starts at channel 4: one listed channel, then one past the list.
    ChannelGroupComponent group (makeGroup ("SPKR VMON", 2, UnitKind::volts, 0, 17.5f), makeState (true, 0, 0), true,
                                 channels, 4, plainStrips(), [] {});

    ASSERT_EQ (group.getStrips().size(), 2);
    EXPECT_EQ (group.getStrips()[0]->getChannel(), 4);
    EXPECT_EQ (group.getStrips()[0]->getChannelName(), "VMON");
    EXPECT_EQ (group.getStrips()[0]->getChannelType(), 2);
    // Channel 5 has no entry in the list of five, so its strip gets an empty name and type 0.
    EXPECT_EQ (group.getStrips()[1]->getChannel(), 5);
    EXPECT_EQ (group.getStrips()[1]->getChannelName(), "");
    EXPECT_EQ (group.getStrips()[1]->getChannelType(), 0);
    EXPECT_EQ (group.getStrips()[0]->labelColour, juce::Colour (0xffffb480));
}

TEST (ChannelGroupComponent, meterModeBoxOnlyWithMeanSquareMeters)
{
    auto state = makeState (true, 0, 0);
    ChannelGroupComponent older (makeGroup ("MIC IN", 2, UnitKind::volts, 0), state, false, {}, 0, plainStrips(), [] {});
    EXPECT_EQ (older.meterModeBox.getParentComponent(), nullptr);
    // Without mean squares the stored 0 (RMS) cannot be shown, so the group writes 1 (peak) back
    // to the state.
    EXPECT_EQ (static_cast<int> (state[ids().MeterMode]), 1);
    EXPECT_TRUE (older.getStrips()[0]->meter.isPeakMode());

    auto newerState = makeState (true, 0, 0);
    ChannelGroupComponent newer (makeGroup ("MIC IN", 2, UnitKind::volts, 0), newerState, true, {}, 0, plainStrips(), [] {});
    EXPECT_EQ (newer.meterModeBox.getParentComponent(), &newer);
    EXPECT_EQ (newer.meterModeBox.getTooltip(), "Select RMS or peak meters");
    // Box ids are the mode plus 1, since a ComboBox keeps id 0 for no selection: mode 0 is id 1,
    // and id 2 below stores mode 1.
    EXPECT_EQ (newer.meterModeBox.getSelectedId(), 1);
    EXPECT_FALSE (newer.getStrips()[0]->meter.isPeakMode());

    newer.meterModeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (static_cast<int> (newerState[ids().MeterMode]), 1);
    EXPECT_TRUE (newer.getStrips()[1]->meter.isPeakMode());
}

TEST (ChannelGroupComponent, unitsBoxOffersTheKindsUnitsAndFallsBack)
{
    struct Case
    {
        const char* name;
        int kind, stored;
        juce::StringArray items;
        int selectedUnit;
    };
    // Unit numbers are common to the kinds and are not positions in the box: stored 4 is dBA, the
    // second amperes item. A stored unit that the kind lacks gives way to the kind's first, as 1
    // does to 3 (mA) in the last case.
    const Case cases[] = {
        { "volts keeps dBu", UnitKind::volts, 2, { "V", "dBV", "dBu", "dBFS" }, 2 },
        { "amperes", UnitKind::amperes, 4, { "mA", "dBA", "dBFS" }, 4 },
        { "digital falls back to %", UnitKind::digital, 0, { "%", "dBFS" }, 5 },
        { "amperes fall back to mA", UnitKind::amperes, 1, { "mA", "dBA", "dBFS" }, 3 },
    };

    for (const auto& c : cases)
    {
        auto state = makeState (true, 1, c.stored);
        ChannelGroupComponent group (makeGroup ("G", 2, c.kind, 0), state, true, {}, 0, plainStrips(), [] {});
        juce::Rectangle<int> column (5, 8, 480, 600);
        group.layOut (column);

        juce::StringArray items;
        for (int i = 0; i < group.unitsBox.getNumItems(); ++i)
            items.add (group.unitsBox.getItemText (i));

        EXPECT_EQ (items, c.items) << c.name;
        EXPECT_EQ (group.unitsBox.getSelectedId(), c.selectedUnit + 1) << c.name;
        // The fallback goes into the state as well as the box, so both name the same unit.
        EXPECT_EQ (static_cast<int> (state[TEDS::ids().Units]), c.selectedUnit) << c.name;
        EXPECT_EQ (group.getStrips()[0]->meter.getUnit(), c.selectedUnit) << c.name;
    }
}

TEST (ChannelGroupComponent, layoutStacksStripsAndCollapses)
{
    auto state = makeState (true, 1, 0);
    int relayouts = 0;
    ChannelGroupComponent group (makeGroup ("MIC IN", 4, UnitKind::volts, 0), state, true, {}, 0, plainStrips(),
                                 [&relayouts]
                                 { ++relayouts; });

    juce::Rectangle<int> column (5, 8, 480, 600);
    group.layOut (column);

    // Header 25 + margin 6, four strips of 60 with gaps of 6, bottom margin 6.
    EXPECT_EQ (group.getBounds(), juce::Rectangle<int> (5, 8, 480, 25 + 6 + 4 * 60 + 3 * 6 + 6));
    // Strips are inset by 4 on both sides, 480 - 8 = 472, and the second starts one strip and one
    // gap down, 60 + 6.
    EXPECT_EQ (group.getStrips()[1]->getBounds(), juce::Rectangle<int> (4, 31 + 66, 472, 60));
    // The column's top moves past the group and a gap of 10: 8 + 295 + 10 = 313, where a next
    // group would start.
    EXPECT_EQ (column.getY(), 8 + group.getHeight() + 10);
    EXPECT_TRUE (group.getStrips()[0]->isExpanded());

    // Collapsing writes the state at once and asks for a relayout.
    group.expandButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (relayouts, 1);
    EXPECT_FALSE (static_cast<bool> (state[ids().Expanded]));

    // The first layout moved the column's top, so it is set back to give the group the same place
    // again.
    column = { 5, 8, 480, 600 };
    group.layOut (column);
    // Collapsed strips are 10 high and touch, so the second is at 31 + 10 = 41 and the whole group
    // shrinks from 295 to 77.
    EXPECT_EQ (group.getStrips()[1]->getBounds(), juce::Rectangle<int> (4, 31 + 10, 472, 10));
    EXPECT_EQ (group.getHeight(), 31 + 40 + 6);
    EXPECT_FALSE (group.getStrips()[0]->isExpanded());
    EXPECT_FALSE (group.getStrips()[0]->readout.isVisible());
    EXPECT_EQ (group.getStrips()[0]->meter.getBounds(), juce::Rectangle<int> (0, 0, 472, 10));

    // The stored state drives the button too (a session file's display state).
    state.setProperty (ids().Expanded, true, nullptr);
    // A ValueTree calls its listeners inside setProperty, so the button has followed without a
    // message loop.
    EXPECT_TRUE (group.expandButton.getToggleState());
}

TEST (ChannelGroupComponent, invalidStateGivesDefaults)
{
    // A default-constructed ValueTree is invalid and holds no properties, so nothing stored can
    // decide the unit or the expanded state.
    ChannelGroupComponent group (makeGroup ("TDM IN", 3, UnitKind::digital, 1), {}, true, {}, 10, plainStrips(), [] {});
    juce::Rectangle<int> column (0, 0, 400, 600);
    group.layOut (column);
    // Unit 5 (%), the first that a digital group offers, has id 6.
    EXPECT_EQ (group.unitsBox.getSelectedId(), 6);
    EXPECT_EQ (group.getStrips()[2]->getChannel(), 12);
    EXPECT_FALSE (group.isExpanded()); // the button starts off
}

TEST (ChannelGroupComponent, paintsHeaderInTheStripsLabelColour)
{
    ChannelGroupComponent group (makeGroup ("MIC IN", 1, UnitKind::volts, 0), makeState (true, 1, 0), true, {}, 0,
                                 plainStrips(), [] {});
    juce::Rectangle<int> column (0, 0, 480, 600);
    group.layOut (column);

    const auto image = group.createComponentSnapshot (group.getLocalBounds(), true, 1.0f);
    // Row 28 lies in the margin between the header, which ends at 25, and the first strip at 31.
    EXPECT_EQ (image.getPixelAt (470, 28), juce::Colour (0xff111111)) << "group background";
    // The strip covers x from 4 to 475, so this point is just inside its right edge.
    EXPECT_EQ (image.getPixelAt (473, 40), juce::Colour (0xff222222)) << "strip background";

    bool headerText = false;
    // Looks for strong red with weak blue; white or grey text has equal channels and would not
    // pass. The search stops at the first match.
    for (int x = 30; x < 200 && ! headerText; ++x)
        for (int y = 2; y < 24 && ! headerText; ++y)
            headerText = image.getPixelAt (x, y).getRed() > 0xc0 && image.getPixelAt (x, y).getBlue() < 0xa0;
    EXPECT_TRUE (headerText) << "SLOT1 MIC IN in the input label colour";
}
