// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/PollThread.h"

#include <juce_events/juce_events.h>

#include <memory>

class ScopedHeartbeatListener;

/**
    The one 50 ms beat on the message thread that drives every poll of the unit (the
    meters, the clock-lock row, the combination module page), so that none of them
    needs a timer of its own.

    A beat calls the listeners from the most recently registered to the first. Every
    listener registered when a beat starts, and still registered when its turn comes,
    is called exactly once in that beat, whatever listeners are added or removed during
    the calls; one added during a beat is first called in the next.

    While no window of the program shows and every listener can wait, a beat comes once
    in hiddenPeriodMs and stands for the beats between: the polls ask the poll thread to
    repeat their requests at their own intervals meanwhile (getRepeatsFor()), so the
    unit is asked as often as before while only that thread wakes for it. A window that
    shows brings the full beat back at once.

    Stop it with juce::Timer::stopTimer(). Message thread only.
*/
class Heartbeat : private juce::Timer
{
public:
    static constexpr int periodMs = 50;

    /** While no window shows: one beat for this many. */
    static constexpr int beatsPerHiddenBeat = 5;
    static constexpr int hiddenPeriodMs = periodMs * beatsPerHiddenBeat;

    Heartbeat();

    /** Stops the beat and forgets the listeners (which must be gone already). */
    ~Heartbeat() override;

    /** Stamps every listener as having just acted, then (re)starts the beat, so after
        a start each listener waits its full interval again. */
    void start();

    using juce::Timer::getTimerInterval;
    using juce::Timer::isTimerRunning;
    using juce::Timer::stopTimer;

    /** True while the beats come once in hiddenPeriodMs. */
    bool isBeatingHidden() const noexcept { return hidden; }

    /** What a poll of this interval asks the poll thread to repeat until the next beat,
        so that it keeps its interval: nothing while the full beat runs. */
    PollThread::Client::Repeats getRepeatsFor (int intervalMs) const noexcept;

    /** A poll that finds its last one still running calls it: while the beats come
        seldom, the next one then comes at the full period, when the full beat would
        have tried again. */
    void tryAgainSoon() noexcept { soon = true; }

    /** One beat; the timer calls it, and so may tests. */
    void timerCallback() override;

private:
    friend class ScopedHeartbeatListener;

    // One record per beat in progress, on that beat's stack, so that a removal can
    // correct its cursor; nested beats form a chain, innermost first.
    struct BeatInProgress
    {
        explicit BeatInProgress (Heartbeat&);
        ~BeatInProgress();

        Heartbeat& heartbeat;
        BeatInProgress* const outer;
        int cursor;
        bool currentRemoved = false;

        JUCE_DECLARE_NON_COPYABLE (BeatInProgress)
    };

    void add (ScopedHeartbeatListener&);
    void remove (ScopedHeartbeatListener&);

    bool mayBeatHidden() const;
    void setBeatingHidden (bool);
    int getNextPeriodMs();

    // Watches the program's windows while the beats come seldom, to bring the full beat
    // back as one shows.
    class WindowWatch;

    juce::Array<ScopedHeartbeatListener*> listeners;
    BeatInProgress* beatsInProgress = nullptr;
    bool hidden = false, soon = false;
    std::unique_ptr<WindowWatch> windowWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Heartbeat)
};
