// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Heartbeat.h"

#include "app/ScopedHeartbeatListener.h"
#include "app/platform/XEventQueueWatch.h"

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

Heartbeat::~Heartbeat()
{
    stopTimer();
    jassert (beatsInProgress == nullptr);
    listeners.clear();
}

void Heartbeat::start()
{
    const auto now = juce::Time::getCurrentTime();

    for (auto* listener : listeners)
        listener->lastAction = now;

    startTimer (periodMs);
}

void Heartbeat::timerCallback()
{
    // Every listener of this beat is measured against the same instant.
    const auto now = juce::Time::getCurrentTime();
    BeatInProgress beat (*this);

    while (beat.cursor > 0)
    {
        if (listeners.isEmpty())
            break;

        // The list may have shrunk by more than the removals before the cursor.
        beat.cursor = juce::jmin (beat.cursor - 1, listeners.size() - 1);
        beat.currentRemoved = false;

        auto* listener = listeners.getUnchecked (beat.cursor);
        const auto elapsed = juce::RelativeTime::milliseconds (now.toMilliseconds() - listener->lastAction.toMilliseconds());

        // A listener that removed (or deleted) itself during its call must not be touched again.
        if (listener->heartbeat (elapsed) && ! beat.currentRemoved)
            listener->lastAction = now;
    }

    // The X connection's watch works on the beat while no window shows, so that the
    // two do not wake the program at different times.
    XEventQueueWatch::beat();

    // A beat that outlasted the period (a slow unit) starts the next period from its
    // end: the timer would otherwise fire again at once, and the framework re-posts a
    // late timer message, so beats would pile up ahead of everything else the message
    // thread has to do (a quit, an unplug).
    if (isTimerRunning() && juce::Time::getCurrentTime().toMilliseconds() - now.toMilliseconds() >= periodMs)
        startTimer (periodMs);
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
