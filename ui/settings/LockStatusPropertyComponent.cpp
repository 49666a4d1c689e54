// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/LockStatusPropertyComponent.h"

#include "app/Controller.h"
#include "device/ModuleCodes.h"
#include "ui/channels/MeterComponent.h"

LockStatusPropertyComponent::LockStatusPropertyComponent (Controller& controllerToUse)
    : juce::PropertyComponent ("Status", 25)
    , ScopedHeartbeatListener (controllerToUse.heartbeat)
    , controller (controllerToUse)
    , lockPoll (controllerToUse.pollThread)
    , rowLocation ([&controllerToUse]
                   {
                       auto unit = controllerToUse.interfaces.getCurrentDevice();
                       return unit != nullptr ? (juce::int64) unit->deviceInfo->locationId : -1; }())
{
}

LockStatusPropertyComponent::~LockStatusPropertyComponent() = default;

void LockStatusPropertyComponent::refresh()
{
    repaint();
}

bool LockStatusPropertyComponent::heartbeat (const juce::RelativeTime& sinceLastAction)
{
    if (sinceLastAction.inMilliseconds() < pollIntervalMs)
        return false;

    // The last poll still runs (a slow unit): the full beat would try again on its next.
    if (lockPoll.isBusy())
    {
        controller.heartbeat.tryAgainSoon();
        return false;
    }

    // While the session reads a unit that became current, this row is another's.
    if (! controller.session.hasReadCurrentUnit())
        return false;

    auto unit = controller.interfaces.getCurrentDevice();

    // A unit that stopped answering is tried once a second; meanwhile the row keeps
    // what it showed. Another unit's rows come with its announcement.
    if (unit != nullptr && (! unit->mayPoll() || (juce::int64) unit->deviceInfo->locationId != rowLocation))
        return false;

    auto reading = std::make_shared<juce::uint8> ((juce::uint8) 1);

    // While the row is out of sight its reading waits for the next poll, which shows
    // it: the message thread is not woken for a row nobody sees.
    const auto delivery = MeterComponent::isShowingOnScreen (*this) ? PollThread::Client::Delivery::posted
                                                                    : PollThread::Client::Delivery::withNextPost;

    lockPoll.post ([unit, reading]
                   {
                       if (unit == nullptr || ! unit->hasFirmware (FirmwareGate::lockStatus) || unit->isInDFUMode())
                           return;

                       juce::uint8 source = 0xFF;

                       // A failed lock-status read leaves in the byte whatever the request left there.
                       constexpr auto poll = TyxXUInterface::RequestKind::poll;

                       if (unit->getClockSource (source, poll).isEmpty() && (source == ClockSource::tdmSlot0 || source == ClockSource::tdmSlot1))
                           unit->getRequest (TyxXUInterface::controlUnitId, lockStatusSelector, 0, reading.get(), 1, "lock status", poll); },
                   [this, reading]
                   {
                       locked = *reading;
                       repaint();
                   },
                   delivery,
                   controller.heartbeat.getRepeatsFor (pollIntervalMs));

    return true;
}

void LockStatusPropertyComponent::paint (juce::Graphics& g)
{
    // In sight again (its page chosen, its window shown or restored), a reading kept
    // meanwhile shows in this paint, not at the next poll. A hidden or minimised
    // window paints too, what was to be redrawn before: that keeps its reading.
    MeterComponent::askAgainWhetherMinimised (getPeer());

    if (MeterComponent::isShowingOnScreen (*this))
        lockPoll.deliverNow();

    juce::PropertyComponent::paint (g);

    auto& lf = getLookAndFeel();
    const auto r = lf.getPropertyComponentContentPosition (*this);
    const auto centreX = (float) r.getX() + 10.0f;
    const auto centreY = (float) r.getHeight() * 0.5f;

    g.setColour (juce::Colour (0xff000000));
    g.fillEllipse (centreX - 6.0f, centreY - 6.0f, 12.0f, 12.0f);

    g.setColour (findColour (juce::PropertyComponent::labelTextColourId));
    g.setFont (15.0f);
    g.drawText (locked != 0 ? "Locked" : "Unlocked", r.getX() + 22, 0, r.getWidth(), r.getHeight(),
                juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (locked != 0 ? 0xff32cd32 : 0xffd3d3d3));
    g.fillEllipse (centreX - 5.0f, centreY - 5.0f, 10.0f, 10.0f);
}
