// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/ChannelGroupComponent.h"

class Controller;

/**
    The content of the "Channels" tab: the output groups (left column) and the input
    groups (right column) of the current unit, and the meter poll that feeds them.
*/
class ChannelsTabContentComponent : public juce::Component
{
public:
    explicit ChannelsTabContentComponent (Controller& controller);
    ~ChannelsTabContentComponent() override;

    /** Builds the groups and strips of both directions for the current unit; relayout
        is what every expand button runs. Without a current unit nothing changes. */
    void makeChannelComponents (std::function<void()> relayout);

    /** Builds one direction's groups from the layout's groups, the direction's
        channels and its group states. */
    void makeGroupComponents (juce::OwnedArray<ChannelGroupComponent>& groups,
                              const juce::Array<ChannelLayout::Group>& layoutGroups,
                              const juce::Array<ChannelInfo>& channels, juce::ValueTree groupStates,
                              const ChannelGroupComponent::StripFactory& factory, const std::function<int (int)>& firstChannelOfSlot,
                              const std::function<void()>& relayout);

    /** One meter poll of the current unit: two requests (peaks), or four where the
        unit has mean-square meters. A failed request updates no meter. */
    void updateMeters();

    /** Hands one direction's readings to its visible strips: reading k belongs to
        channel k. */
    static void distributeMeterReadings (const juce::uint8* peaks, const juce::uint8* meanSquares,
                                         juce::OwnedArray<ChannelGroupComponent>& groups);

    void paint (juce::Graphics& g) override;

    /** Readings per direction that the poll has room for. */
    static constexpr int maxReadings = 64;

    Controller& controller;
    bool rmsSupported = false;
    juce::OwnedArray<ChannelGroupComponent> outputGroups, inputGroups;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsTabContentComponent)
};
