// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/PollThread.h"
#include "device/TyxXUInterface.h"
#include "ui/channels/ChannelGroupComponent.h"

#include <memory>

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
        unit has mean-square meters, sent on the poll thread; the readings reach the
        strips on the message thread. A failed request updates no meter. A poll still
        under way is not doubled. */
    void updateMeters();

    /** Readings per direction that the poll has room for. */
    static constexpr int maxReadings = 64;

    /** What one meter poll reads. */
    struct MeterReadings
    {
        juce::uint8 outputPeaks[maxReadings * 4] = {};
        juce::uint8 inputPeaks[maxReadings * 4] = {};
        juce::uint8 outputSquares[maxReadings * 8] = {};
        juce::uint8 inputSquares[maxReadings * 8] = {};
    };

    /** The requests of one meter poll; any thread. The text is empty when every
        request worked. */
    static juce::String readMeters (TyxXUInterface& unit, bool withMeanSquares, MeterReadings& readings);

    /** Hands one direction's readings to its visible strips: reading k belongs to
        channel k. With groupsMayShow false (their page is out of sight) the meters
        only keep the readings. */
    static void distributeMeterReadings (const juce::uint8* peaks, const juce::uint8* meanSquares,
                                         juce::OwnedArray<ChannelGroupComponent>& groups, bool groupsMayShow = true);

    /** Brings every strip in sight up to the latest reading: the poll's delivery that
        waits for the next beat, then what each meter kept unshown. For strips coming
        into sight: scrolled or laid out into view, their tab chosen, their window shown
        or restored. */
    void showKeptReadings();

    /** Painting, the page is in sight: first shows the readings kept meanwhile, so
        that this same paint draws them (showKeptReadings()). */
    void paint (juce::Graphics& g) override;

    Controller& controller;
    bool rmsSupported = false;
    juce::OwnedArray<ChannelGroupComponent> outputGroups, inputGroups;

private:
    PollThread::Client meterPoll;

    // The USB location of the unit the strips were built for, -1 before any: another
    // unit that became current gets no poll until the strips are built for it, also
    // between its read and the announcement that rebuilds them.
    juce::int64 stripsLocation = -1;

    // One poll at a time uses it: allocated once, not on every beat.
    std::shared_ptr<MeterReadings> readings = std::make_shared<MeterReadings>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelsTabContentComponent)
};
