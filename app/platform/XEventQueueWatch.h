// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Keeps the framework's X connection served.

    The framework reads X events only when its connection's socket becomes readable. A
    round trip made outside its event handler (asking whether a window is minimised,
    say) can move events that arrived meanwhile into Xlib's queue, where they would wait
    for the next, unrelated input: a click taken seconds late, a window mapped late. A
    few times a second this flushes the connection's requests and, when events wait in
    the queue, sends one of the program's windows an empty client message, which wakes
    the framework's handler to take them all.

    While no window of the program is visible, it serves the connection less often
    (what waits then concerns no window on the screen), on the heartbeat's beat while
    that runs, so that a hidden program is woken once per beat and not between beats
    too; and it stops the framework's poll of the mouse position, which has nothing to
    serve then. Message thread only.
*/
class XEventQueueWatch : private juce::Timer
{
public:
    //==============================================================================
    /** Starts watching; it does nothing where there is no display. */
    XEventQueueWatch();
    ~XEventQueueWatch() override;

    /** Flushes the requests and wakes the framework's handler when events wait. */
    static void serveNow();

    /** The heartbeat calls it on every beat, with the number of beats that beat stands
        for; it does nothing without a watch. */
    static void beat (int beatsStoodFor = 1);

    /** True while a window of the program is visible (minimised counts as visible). */
    static bool isAnyWindowVisible();

    static constexpr int periodMs = 50;

    /** While no window of the program is visible: the connection is served on one
        beat in this many; without beats, by the watch's own tick of this period. */
    static constexpr int beatsPerHiddenServe = 5;
    static constexpr int hiddenPeriodMs = beatsPerHiddenServe * periodMs;

    /** The watch's own tick while the beats serve: it only sees that they still come. */
    static constexpr int whileBeatsServePeriodMs = 2000;

private:
    //==============================================================================
    void timerCallback() override;

    void serveOnBeat (int beatsStoodFor);

    /** Stops the framework's mouse-position poll: called while no window of the
        program is visible. */
    static void stopMousePoll();

    // The watch the beat serves: the latest made.
    static XEventQueueWatch* running;

    double lastBeatMs = -1.0e9;
    int beatsHidden = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWatch)
};
