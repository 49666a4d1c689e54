// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ChannelLayout.h"
#include "ui/channels/ChannelComponent.h"
#include "ui/channels/ChannelInfo.h"
#include "ui/channels/ExpandButton.h"

#include <functional>
#include <memory>

/**
    One channel group of the channels tab: a header naming the slot and the group,
    with a button that collapses the strips to thin meter bars, a meter-unit box and,
    where the unit has mean-square meters, an RMS/peak box; below it the group's
    strips.

    The display state (expanded, meter mode, meter unit) lives in a node of the
    settings, so it survives every rebuild.
*/
class ChannelGroupComponent : public juce::Component
    , private juce::ValueTree::Listener
{
public:
    /** Makes one strip: (channel, channel type, full scale, meter maximum, name). */
    using StripFactory = std::function<std::unique_ptr<ChannelComponent> (int, int, float, float, juce::String)>;

    /** Builds the header and one strip per channel of the group, numbering them from
        firstChannel; channels lists the direction's channels (a shorter list gives
        type 0 and no name). relayout is what a click of the expand button runs. The
        state may be invalid: reads then give the defaults and writes go nowhere. */
    ChannelGroupComponent (const ChannelLayout::Group& group, juce::ValueTree state, bool rmsSupported,
                           const juce::Array<ChannelInfo>& channels, int firstChannel, const StripFactory& factory,
                           std::function<void()> relayout);
    ~ChannelGroupComponent() override;

    /** Places the group and its strips at the column's top, refills the units box and
        moves the column's top below the group. */
    void layOut (juce::Rectangle<int>& column);

    /** Stores the units box's choice as the state's "Units". */
    void storeUnits();

    //==============================================================================
    const ChannelLayout::Group& getGroup() const noexcept { return group; }
    const juce::OwnedArray<ChannelComponent>& getStrips() const noexcept { return strips; }
    bool isExpanded() const;

    ExpandButton expandButton { "ExpandButton" };
    juce::ComboBox meterModeBox, unitsBox;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    const ChannelLayout::Group group;
    juce::OwnedArray<ChannelComponent> strips;
    juce::ValueTree state;
    juce::Array<int> supportedUnits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelGroupComponent)
};
