// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/ChannelsTabContentComponent.h"

#include "app/Controller.h"
#include "app/settings/ApplicationSettings.h"
#include "device/ControlSelectors.h"
#include "ids/Ids.h"
#include "ui/channels/InputChannelComponent.h"
#include "ui/channels/OutputChannelComponent.h"
#include "ui/look/Skin.h"

// Builds one strip per channel of the current unit and keeps their meters fed.
// makeChannelComponents() notes which unit the strips belong to and builds both columns through
// makeGroupComponents(). On each beat updateMeters() has readMeters() fill one shared buffer on
// the poll thread, and distributeMeterReadings() then passes the bytes to the strips on the
// message thread. The unit's location is compared before a poll is posted and again on delivery,
// so readings never land on strips built for another location. showKeptReadings() is the shortcut
// past the beat, for painting and scrolling.
ChannelsTabContentComponent::ChannelsTabContentComponent (Controller& controllerToUse)
    : controller (controllerToUse)
    , meterPoll (controllerToUse.pollThread)
{
}

// Members go in reverse order of declaration: this object's hold on the buffer, then the poll
// client, then the groups. A poll still running keeps the buffer alive through its own share.
ChannelsTabContentComponent::~ChannelsTabContentComponent() = default;

//==============================================================================
void ChannelsTabContentComponent::makeChannelComponents (std::function<void()> relayout)
{
    auto unit = controller.interfaces.getCurrentDevice();

    if (unit == nullptr)
        return;

    // Fixed here for both sides: the groups receive it when they are built and updateMeters()
    // decides by it whether to request mean squares, so the two agree until the next rebuild.
    rmsSupported = unit->hasFirmware (FirmwareGate::meanSquareMeters);
    // From here on, a delivery still waiting from a unit at another location no longer matches and
    // is dropped.
    stripsLocation = unit->deviceInfo->locationId;

    const ChannelLayout layout (unit->modules);
    const auto& id = ids();
    auto& settings = controller.settings.tree;
    auto channelsTab = settings.getChildWithName (id.ChannelsTab);

    // The section is added with a null undo manager, so creating it is not an undoable step.
    if (! channelsTab.isValid())
    {
        channelsTab = juce::ValueTree (id.ChannelsTab);
        settings.appendChild (channelsTab, nullptr);
    }

    // makeGroupComponents() picks the states by position, child i for layout group i, so both
    // lists are prepared before any group is built.
    ensureChannelGroupStates (channelsTab, id.OutputGroups, id.OutputGroup, layout.outputs);
    ensureChannelGroupStates (channelsTab, id.InputGroups, id.InputGroup, layout.inputs);

    juce::Array<ChannelInfo> outputs, inputs;

    // The list runs on across modules, so an entry's index is its channel number in the whole
    // unit. With modules of 2 and 4 outputs, the second module's first output is entry 2.
    for (auto* module : unit->modules)
        for (int i = 0; i < module->numOutputs; ++i)
            outputs.add ({ module->getOutputType (i), module->getOutputName (i) });

    for (auto* module : unit->modules)
        for (int i = 0; i < module->numInputs; ++i)
            inputs.add ({ module->getInputType (i), module->getInputName (i) });

    // Groups of a slot number their strips from the module's first channel, as the
    // unit does, even when a module without groups comes before it.
    const auto firstOutputOf = [unit] (int slot)
    { return juce::isPositiveAndBelow (slot, unit->modules.size()) ? unit->modules[slot]->firstOutput : 0; };
    const auto firstInputOf = [unit] (int slot)
    { return juce::isPositiveAndBelow (slot, unit->modules.size()) ? unit->modules[slot]->firstInput : 0; };

    // The factories are handed on to the groups, so they capture this pointer by value: a
    // reference to a local would dangle once this method returns. The controller itself must
    // outlive them.
    auto* c = &controller;
    const ChannelGroupComponent::StripFactory outputFactory = [c] (int channel, int type, float fullScale, float maximum,
                                                                   juce::String name) -> std::unique_ptr<ChannelComponent>
    { return std::make_unique<OutputChannelComponent> (channel, type, fullScale, maximum, name, c); };

    const ChannelGroupComponent::StripFactory inputFactory = [c] (int channel, int type, float fullScale, float maximum,
                                                                  juce::String name) -> std::unique_ptr<ChannelComponent>
    { return std::make_unique<InputChannelComponent> (channel, type, fullScale, maximum, name, c); };

    makeGroupComponents (outputGroups, layout.outputs, outputs, getOutputGroupsTree (settings), outputFactory,
                         firstOutputOf, relayout);
    makeGroupComponents (inputGroups, layout.inputs, inputs, getInputGroupsTree (settings), inputFactory, firstInputOf,
                         relayout);
}

void ChannelsTabContentComponent::makeGroupComponents (juce::OwnedArray<ChannelGroupComponent>& groups,
                                                       const juce::Array<ChannelLayout::Group>& layoutGroups,
                                                       const juce::Array<ChannelInfo>& channels,
                                                       juce::ValueTree groupStates,
                                                       const ChannelGroupComponent::StripFactory& factory,
                                                       const std::function<int (int)>& firstChannelOfSlot,
                                                       const std::function<void()>& relayout)
{
    // The array owns the groups, so removing one deletes it, and a deleted component leaves its
    // parent by itself. Going from the back, no remaining element has to move.
    for (int i = groups.size(); --i >= 0;)
        groups.remove (i);

    int channel = 0;
    // Matches no real slot, so that a first group in slot 0 also fetches its first channel below.
    int slot = -1;

    for (int i = 0; i < layoutGroups.size(); ++i)
    {
        const auto& group = layoutGroups.getReference (i);

        // Groups of one slot must follow each other in the layout, since coming back to a slot
        // would start again at its first channel. For a slot that starts at channel 2 with groups
        // of 4 and 2 channels, the groups begin at 2 and 6.
        if (group.moduleSlot != slot)
        {
            slot = group.moduleSlot;
            channel = firstChannelOfSlot (slot);
        }

        // The array takes ownership and the returned pointer is only borrowed. Should there be
        // fewer states than groups, getChild() gives an invalid tree, not an error.
        auto* component = groups.add (std::make_unique<ChannelGroupComponent> (group, groupStates.getChild (i), rmsSupported,
                                                                               channels, channel, factory, relayout));
        addAndMakeVisible (component);
        channel += group.channelCount;
    }
}

//==============================================================================
void ChannelsTabContentComponent::updateMeters()
{
    // While the session reads a unit that became current, these strips are another's.
    if (! controller.session.hasReadCurrentUnit())
        return;

    auto unit = controller.interfaces.getCurrentDevice();

    // A unit that stopped answering is tried once a second, not on every beat.
    if (unit == nullptr || unit->isInDFUMode() || ! unit->mayPoll())
        return;

    // Read but not announced yet, another unit that became current still finds these strips.
    const auto location = (juce::int64) unit->deviceInfo->locationId;

    if (location != stripsLocation)
        return;

    // Copied here so that the poll thread never reads a member that a rebuild may change on the
    // message thread.
    const auto withMeanSquares = rmsSupported;
    auto* poll = readings.get();
    // Written by the work on the poll thread and read later by the delivery. Both outlive this
    // call, so each holds a share of the flag.
    auto succeeded = std::make_shared<bool> (false);

    // While the page is out of sight, its readings wait for the next beat: the meters
    // only keep them, and the message thread is not woken for that.
    const auto delivery = MeterComponent::isShowingOnScreen (*this) ? PollThread::Client::Delivery::posted
                                                                    : PollThread::Client::Delivery::withNextPost;

    // The work captures no this, only what it reads from and writes to; keep holds the buffer even
    // if this component is deleted during a slow request. The delivery does use this, and with it
    // the plain buffer pointer, which stays valid because readings is never pointed elsewhere.
    const auto posted = meterPoll.post ([unit, withMeanSquares, poll, succeeded, keep = readings]
                                        { *succeeded = readMeters (*unit, withMeanSquares, *poll).isEmpty(); },
                                        [this, poll, succeeded, location]
                                        {
                                            // The request layer has logged a failure; the meters keep their
                                            // readings, as do strips built meanwhile for another unit.
                                            if (! *succeeded || location != stripsLocation)
                                                return;

                                            // One look for the whole page: out of sight, no meter needs its own.
                                            const auto pageShows = MeterComponent::isShowingOnScreen (*this);
                                            distributeMeterReadings (poll->outputPeaks, poll->outputSquares, outputGroups, pageShows);
                                            distributeMeterReadings (poll->inputPeaks, poll->inputSquares, inputGroups, pageShows);
                                        },
                                        delivery,
                                        controller.heartbeat.getRepeatsFor (Heartbeat::periodMs));

    // The last poll still runs (a slow unit): the full beat would try again on its next.
    if (! posted)
        controller.heartbeat.tryAgainSoon();
}

// Stops at the first failure and returns its text. The buffers may then hold a mix of new and old
// readings, so they are to be used only when the text is empty.
juce::String ChannelsTabContentComponent::readMeters (TyxXUInterface& unit, bool withMeanSquares, MeterReadings& r)
{
    int numOutputs = 0, numInputs = 0;

    // Each request covers the whole unit, so the channels of all modules are added up.
    for (auto* module : unit.modules)
    {
        numOutputs += module->numOutputs;
        numInputs += module->numInputs;
    }

    const auto peakOutputBytes = static_cast<juce::uint16> (4 * numOutputs);
    const auto peakInputBytes = static_cast<juce::uint16> (4 * numInputs);
    constexpr auto entity = TyxXUInterface::controlUnitId;
    constexpr auto poll = TyxXUInterface::RequestKind::poll;
    juce::String error;

    // Checked before anything is sent, because the requests write straight into these arrays. A
    // peak takes 4 bytes: 64 outputs need 256 and just fit, 65 need 260 and end here with an
    // error.
    if (peakOutputBytes > sizeof (r.outputPeaks))
        error = "Output peaks buffer too small";
    else if (peakInputBytes > sizeof (r.inputPeaks))
        error = "Input peaks buffer too small";
    else
    {
        error = unit.getRequest (entity, ControlSelector::outputPeakMeters, 0, r.outputPeaks, peakOutputBytes, "output peak meters", poll);

        if (error.isEmpty())
            error = unit.getRequest (entity, ControlSelector::inputPeakMeters, 0, r.inputPeaks, peakInputBytes, "input peak meters", poll);
    }

    // The caller's flag dates from when the strips were built, so the unit's firmware is asked
    // again below. If it lacks these meters the whole poll counts as failed, even though the peaks
    // were read.
    if (error.isEmpty() && withMeanSquares)
    {
        if (numOutputs > maxReadings)
            error = "Output mean squares buffer too small";
        else if (numInputs > maxReadings)
            error = "Input mean squares buffer too small";
        else if (! unit.hasFirmware (FirmwareGate::meanSquareMeters))
            error = "RMS meters not supported";
        else
        {
            // A mean square takes 8 bytes, twice a peak: 8 outputs make 64 bytes here and 32
            // above.
            error = unit.getRequest (entity, ControlSelector::outputMeanSquareMeters, 0, r.outputSquares,
                                     static_cast<juce::uint16> (8 * numOutputs), "mean square meters", poll);

            if (error.isEmpty())
                error = unit.getRequest (entity, ControlSelector::inputMeanSquareMeters, 0, r.inputSquares,
                                         static_cast<juce::uint16> (8 * numInputs), "mean square meters", poll);
        }
    }

    return error;
}

void ChannelsTabContentComponent::distributeMeterReadings (const juce::uint8* peaks, const juce::uint8* meanSquares,
                                                           juce::OwnedArray<ChannelGroupComponent>& groups, bool groupsMayShow)
{
    for (auto* group : groups)
    {
        for (auto* strip : group->getStrips())
        {
            // Counted over the whole unit and not within the group, so it indexes the buffers
            // directly.
            const auto k = strip->getChannel();

            // The range check also keeps the reads below inside the arrays: the last channel
            // allowed, 63, takes peak bytes 252 to 255 and square bytes 504 to 511. isVisible() is
            // the strip's own flag and says nothing about its parents.
            if (! strip->isVisible() || ! juce::isPositiveAndBelow (k, maxReadings))
                continue;

            // The bytes arrive in little-endian order whatever the host uses, and the casts make
            // them signed: FF FF FF FF becomes -1. Channel 3 reads its peak at offset 12 and its
            // mean square at offset 24.
            const auto peak = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (peaks + 4 * k));
            const auto meanSquare = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (meanSquares + 8 * k));

            if (groupsMayShow)
                strip->meter.setValue (peak, meanSquare);
            else
                strip->meter.keepReading (peak, meanSquare);
        }
    }
}

void ChannelsTabContentComponent::showKeptReadings()
{
    // A hidden or minimised window paints too, what was to be redrawn before.
    if (! MeterComponent::isShowingOnScreen (*this))
        return;

    // Must come before the loop: a delivery still waiting hands newer readings to the meters, and
    // the loop would otherwise show the older ones.
    meterPoll.deliverNow();

    for (auto* groups : { &outputGroups, &inputGroups })
        for (auto* group : *groups)
            for (auto* strip : group->getStrips())
                if (strip->isVisible())
                    strip->meter.showLastReading();
}

//==============================================================================
void ChannelsTabContentComponent::paint (juce::Graphics& g)
{
    // Whatever brought the page into sight (its tab, its window shown or restored,
    // strips scrolled, laid out or expanded into view), it paints: the meters and
    // readouts, painted after it, then draw the latest reading, not one beat later.
    MeterComponent::askAgainWhetherMinimised (getPeer());
    showKeptReadings();

    const auto& id = ids();
    g.fillAll (getSkinColour (id.ChannelsTab, id.BackgroundColor));

    // A parent paints before its children, so this text lies beneath any groups still there;
    // makeChannelComponents() leaves the old ones in place when there is no current unit.
    if (! isInterfaceConnected (controller))
    {
        g.setColour (getSkinColour (id.ChannelsTab, id.TextColor));
        g.setFont (juce::Font (16.0f));
        g.drawText ("No device connected", getLocalBounds(), juce::Justification::centred);
    }
}
