// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/ChannelGroupComponent.h"

#include "app/session/MeterUnit.h"
#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/look/Skin.h"

namespace
{
// Builds a channel group's header and strips and keeps them in step with the group's state node.
// The boxes only write to that node; the listener callback then passes the mode or unit on to each
// strip's meter, so a change made elsewhere in the node takes the same path. layOut stacks the
// visible strips, refills the units box and moves the shared column down, so groups laid out in
// turn sit one below the other.
enum MeterModeItem
{
    // Item ids are the stored MeterMode plus one, because a combo box reserves id 0 for no
    // selection: RMS stores 0 and Peak stores 1.
    rmsItem = 1,
    peakItem = 2
};

const juce::Identifier& unitsProperty()
{
    return TEDS::ids().Units;
}
} // namespace

ChannelGroupComponent::ChannelGroupComponent (const ChannelLayout::Group& groupToShow, juce::ValueTree stateToUse,
                                              bool rmsSupported, const juce::Array<ChannelInfo>& channels,
                                              int firstChannel, const StripFactory& factory,
                                              std::function<void()> relayout)
    : group (groupToShow)
    , state (std::move (stateToUse))
{
    const auto& id = ids();
    addAndMakeVisible (expandButton);

    meterModeBox.addItem ("RMS", rmsItem);
    meterModeBox.addItem ("Peak", peakItem);

    if (rmsSupported)
    {
        meterModeBox.setTooltip ("Select RMS or peak meters");
        meterModeBox.onChange = [this]
        {
            if (state.isValid())
                state.setProperty (ids().MeterMode, meterModeBox.getSelectedId() - 1, nullptr);
        };
        addAndMakeVisible (meterModeBox);
    }
    else if (state.isValid())
    {
        // Without mean-square meters only the peak reading exists.
        state.setProperty (id.MeterMode, 1, nullptr);
    }

    unitsBox.onChange = [this]
    { storeUnits(); };
    unitsBox.setTooltip ("Set meter units");
    addAndMakeVisible (unitsBox);

    state.addListener (this);

    // Slots count from 0, so moduleSlot 0 reads "SLOT1". The title becomes the component's name,
    // which paint draws and layOut tests for a header.
    auto title = "SLOT" + juce::String (group.moduleSlot + 1);
    if (group.name.isNotEmpty())
        title << " " << group.name;
    setName (title);

    // Makes the button's toggle state and the stored Expanded one value. With an invalid state the
    // button keeps a value of its own.
    if (state.isValid())
        expandButton.getToggleStateValue().referTo (state.getPropertyAsValue (id.Expanded, nullptr));
    expandButton.onClick = std::move (relayout);

    for (int k = 0; k < group.channelCount; ++k)
    {
        const auto channel = firstChannel + k;
        const auto info = juce::isPositiveAndBelow (channel, channels.size()) ? channels.getReference (channel)
                                                                              : ChannelInfo();

        // The factory may return null; that channel then gets no strip, so an index into strips
        // need not match the channel's place in the group.
        if (auto strip = factory (channel, info.type, group.fullScale, group.meterMaximum, info.name))
        {
            addAndMakeVisible (*strip);
            strip->lookAndFeelChanged();
            strips.add (strip.release());
        }
    }

    // Replays the stored properties through the listener, as no change is announced for values
    // already there. The strips must exist by now, or their meters would miss the mode and unit.
    for (int i = 0; i < state.getNumProperties(); ++i)
        valueTreePropertyChanged (state, state.getPropertyName (i));
}

ChannelGroupComponent::~ChannelGroupComponent()
{
    state.removeListener (this);
}

bool ChannelGroupComponent::isExpanded() const
{
    // A group whose button is hidden counts as expanded, whatever its toggle state.
    return expandButton.getToggleState() || ! expandButton.isVisible();
}

void ChannelGroupComponent::layOut (juce::Rectangle<int>& column)
{
    const auto& id = ids();
    const auto channelSection = getSkin().getChildWithName (id.Channel);
    const auto margins = getSkinMargins (channelSection);
    const auto expanded = isExpanded();
    const auto stripHeight = expanded ? getSkinInt (id.ChannelsTab, id.ChannelHeight) : 10;
    const auto stripGap = expanded ? getSkinInt (id.ChannelsTab, id.ChannelGap) : 0;

    // With a header of 20, margins of 4, strips of 50 and a gap of 6, three strips start at y 24,
    // 80 and 136; the content ends at 186, without a trailing gap, and the group is 190 high.
    auto y = (getName().isEmpty() ? 0 : getSkinInt (id.ChannelsTab, id.GroupHeaderHeight)) + margins.getTop();
    auto contentHeight = y;

    for (auto* strip : strips)
    {
        if (! strip->isVisible())
            continue;

        // Must precede setBounds, whose resized call lays the strip out by this flag.
        strip->setExpanded (expanded);
        strip->setBounds (margins.getLeft(), y, column.getWidth() - margins.getLeftAndRight(), stripHeight);
        contentHeight = y + stripHeight;
        y += stripHeight + stripGap;
    }

    setBounds (column.getX(), column.getY(), column.getWidth(), contentHeight + margins.getBottom());

    // Silent, because a synchronous change here would run storeUnits on an empty box and replace
    // the stored unit with -1 before it is read below.
    unitsBox.clear (juce::dontSendNotification);
    supportedUnits = ChannelLayout::getSupportedUnits (group.unitKind);
    const int stored = state.getProperty (unitsProperty(), 0);

    for (auto unit : supportedUnits)
    {
        unitsBox.addItem (getUnitName (static_cast<MeterUnit> (unit)), unit + 1);

        if (unit == stored)
            unitsBox.setSelectedId (unit + 1, juce::dontSendNotification);
    }

    // The stored unit is not one this group supports, so the first supported one takes its place.
    if (unitsBox.getSelectedId() == 0 && unitsBox.getNumItems() > 0)
        unitsBox.setSelectedItemIndex (0, juce::sendNotificationSync);

    // Also writes the unit when the state had none and the default of 0 matched an item. Storing
    // an unchanged value notifies nobody.
    storeUnits();

    column.setY (column.getY() + getSkinInt (id.ChannelsTab, id.GroupGap) + getHeight());
}

void ChannelGroupComponent::storeUnits()
{
    if (state.isValid())
        state.setProperty (unitsProperty(), unitsBox.getSelectedId() - 1, nullptr);
}

//==============================================================================
void ChannelGroupComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == ids().MeterMode)
    {
        const int mode = state.getProperty (property);
        // The items were added in mode order, so the mode is also the item index. Without the
        // silent update the box would write back to the state that it is following.
        meterModeBox.setSelectedItemIndex (mode, juce::dontSendNotification);

        for (auto* strip : strips)
            strip->meter.setPeakMode (mode != 0);
    }
    else if (property == unitsProperty())
    {
        const int unit = state.getProperty (property);
        unitsBox.setSelectedId (unit + 1, juce::dontSendNotification);

        for (auto* strip : strips)
            strip->meter.setUnit (unit);
    }
}

//==============================================================================
void ChannelGroupComponent::mouseEnter (const juce::MouseEvent&)
{
    // No hover flag is kept: paint looks up the mouse position itself and needs only a fresh call.
    repaint();
}

void ChannelGroupComponent::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void ChannelGroupComponent::paint (juce::Graphics& g)
{
    const auto& id = ids();
    g.fillAll (getSkinColour (id.ChannelsTab, id.GroupBackgroundColor));

    if (strips.isEmpty())
        return;

    const auto headerHeight = strips.getFirst()->getY();
    const auto mouse = getMouseXYRelative();

    // Testing the position keeps the header lit while the pointer is over one of its boxes.
    if (mouse.y >= 0 && mouse.y < headerHeight)
        g.fillAll (getSkinColour (id.Channel, id.HighlightColor));

    g.setColour (strips.getFirst()->labelColour);
    g.setFont (g.getCurrentFont().boldened().withHeight (0.55f * static_cast<float> (headerHeight)));

    const auto left = expandButton.getRight() + 5;
    g.drawText (getName(), left, 0, unitsBox.getX() - left, headerHeight, juce::Justification::centredLeft, true);
}

void ChannelGroupComponent::resized()
{
    const auto h = getSkinInt (ids().ChannelsTab, ids().GroupHeaderHeight);
    expandButton.setBounds (5, 0, h, h);
    // In a group 400 wide the units box spans x 220 to 300 and the mode box 305 to 385; paint ends
    // the title where the units box begins.
    unitsBox.setBounds (getWidth() - 180, 5, 80, h - 4);
    meterModeBox.setBounds (unitsBox.getBounds().translated (85, 0));
}
