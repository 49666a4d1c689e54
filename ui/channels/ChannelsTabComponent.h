// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/channels/ChannelsTabContentComponent.h"

/**
    The "Channels" tab: a scrolling view of the channel groups of the current unit,
    outputs on the left and inputs on the right.
*/
class ChannelsTabComponent : public juce::Viewport
{
public:
    explicit ChannelsTabComponent (Controller& controller);
    ~ChannelsTabComponent() override;

    /** Rebuilds the groups and strips for the current unit (without one they stay),
        then lays the tab out and repaints it. */
    void deviceChanged();

    void resized() override;

    /** Brings the meters and readouts that scrolled into view up to their last
        readings, which they keep unshown while out of view. */
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

    ChannelsTabContentComponent content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsTabComponent)
};
