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

    While no window of the program is visible, it also stops the framework's poll of the
    mouse position, which has nothing to serve then.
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

    static constexpr int periodMs = 50;

private:
    //==============================================================================
    void timerCallback() override;

    /** Stops the framework's mouse-position poll while no window of the program is
        visible. */
    static void stopMousePollWhileNothingShows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWatch)
};
