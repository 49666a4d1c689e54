// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Heartbeat.h"

#include "app/ScopedHeartbeatListener.h"
#include "app/platform/XEventQueueWatch.h"

#include <algorithm>
#include <utility>

//==============================================================================
class Heartbeat::WindowWatch : private juce::ComponentListener
{
public:
    explicit WindowWatch (Heartbeat& h)
        : heartbeat (h)
    {
        // A window made while the beats come seldom is seen at the next of them.
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
            {
                peer->getComponent().addComponentListener (this);
                windows.add (&peer->getComponent());
            }
    }

    ~WindowWatch() override
    {
        for (auto& window : windows)
            if (window != nullptr)
                window->removeComponentListener (this);
    }

private:
    void componentVisibilityChanged (juce::Component& window) override
    {
        // Deletes this watch.
        if (window.isVisible())
            heartbeat.setBeatingHidden (false);
    }

    Heartbeat& heartbeat;
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowWatch)
};

//==============================================================================

Heartbeat::BeatInProgress::BeatInProgress (Heartbeat& h)
    : heartbeat (h)
    , outer (h.beatsInProgress)
    , cursor (h.listeners.size())
{
    heartbeat.beatsInProgress = this;
}

Heartbeat::BeatInProgress::~BeatInProgress()
{
    // Beats end innermost first, so this record is always the head of the chain.
    jassert (heartbeat.beatsInProgress == this);
    heartbeat.beatsInProgress = outer;
}

Heartbeat::Heartbeat() = default;

Heartbeat::~Heartbeat()
{
    stopTimer();
    windowWatch = nullptr;
    jassert (beatsInProgress == nullptr);
    listeners.clear();
}

void Heartbeat::start()
{
    const auto now = juce::Time::getCurrentTime();

    for (auto* listener : listeners)
        listener->lastAction = now;

    hidden = false;
    windowWatch = nullptr;
    startTimer (periodMs);
}

PollThread::Client::Repeats Heartbeat::getRepeatsFor (int intervalMs) const noexcept
{
    if (! hidden || intervalMs <= 0 || intervalMs >= hiddenPeriodMs)
        return { 0, 0 };

    return { intervalMs, hiddenPeriodMs / intervalMs - 1 };
}

bool Heartbeat::mayBeatHidden() const
{
    return ! XEventQueueWatch::isAnyWindowVisible() && std::all_of (listeners.begin(), listeners.end(), [] (const auto* listener)
                                                                    { return listener->mayWaitForHiddenBeats(); });
}

void Heartbeat::setBeatingHidden (bool shouldBeHidden)
{
    if (shouldBeHidden == hidden)
        return;

    hidden = shouldBeHidden;
    windowWatch = hidden ? std::make_unique<WindowWatch> (*this) : nullptr;

    if (isTimerRunning())
        startTimer (hidden ? hiddenPeriodMs : periodMs);
}

int Heartbeat::getNextPeriodMs()
{
    return hidden && ! std::exchange (soon, false) ? hiddenPeriodMs : periodMs;
}

void Heartbeat::timerCallback()
{
    // Every listener of this beat is measured against the same instant.
    const auto now = juce::Time::getCurrentTime();

    // Decided before the calls, so that the repeats the polls ask for fill the time to
    // the next beat.
    soon = false;
    setBeatingHidden (mayBeatHidden());
    const auto beatsStoodFor = hidden ? beatsPerHiddenBeat : 1;

    BeatInProgress beat (*this);

    while (beat.cursor > 0)
    {
        if (listeners.isEmpty())
            break;

        // The list may have shrunk by more than the removals before the cursor.
        beat.cursor = juce::jmin (beat.cursor - 1, listeners.size() - 1);
        beat.currentRemoved = false;

        auto* listener = listeners.getUnchecked (beat.cursor);
        auto elapsedMs = now.toMilliseconds() - listener->lastAction.toMilliseconds();

        // A seldom beat counts in beats: one that the timer brings a millisecond early
        // must not cost a listener of that interval a whole seldom beat.
        if (beatsStoodFor > 1)
            elapsedMs = (elapsedMs + periodMs / 2) / periodMs * periodMs;

        const auto elapsed = juce::RelativeTime::milliseconds (elapsedMs);

        // A listener that removed (or deleted) itself during its call must not be touched again.
        if (listener->heartbeat (elapsed) && ! beat.currentRemoved)
            listener->lastAction = now;
    }

    // The X connection's watch works on the beat while no window shows, so that the
    // two do not wake the program at different times.
    XEventQueueWatch::beat (beatsStoodFor);

    // A beat that outlasted the period (a slow unit) starts the next period from its
    // end: the timer would otherwise fire again at once, and the framework re-posts a
    // late timer message, so beats would pile up ahead of everything else the message
    // thread has to do (a quit, an unplug).
    if (const auto period = getNextPeriodMs();
        isTimerRunning() && (getTimerInterval() != period || juce::Time::getCurrentTime().toMilliseconds() - now.toMilliseconds() >= period))
        startTimer (period);
}

void Heartbeat::add (ScopedHeartbeatListener& listener)
{
    listeners.addIfNotAlreadyThere (&listener);
}

void Heartbeat::remove (ScopedHeartbeatListener& listener)
{
    const auto index = listeners.indexOf (&listener);

    if (index < 0)
        return;

    listeners.remove (index);

    for (auto* beat = beatsInProgress; beat != nullptr; beat = beat->outer)
    {
        if (beat->cursor > index)
            --beat->cursor;
        else if (beat->cursor == index)
            beat->currentRemoved = true;
    }
}
