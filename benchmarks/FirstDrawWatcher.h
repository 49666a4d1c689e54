// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    Watches the X server from outside, as a user sees a program start: every top-level
    window that appears is watched for its first drawing (the X Damage extension), and
    waitForFirstDraw() says when a window of the given size first got any.
*/
class FirstDrawWatcher
{
public:
    /** Connects to $DISPLAY on a connection of its own. */
    FirstDrawWatcher();
    ~FirstDrawWatcher();

    /** False without a display or without the Damage extension. */
    bool isWatching() const noexcept { return display != nullptr; }

    /** Forgets the windows seen so far: call it before starting the next program. */
    void reset();

    /** Waits for the first drawing in a window at least this large; the monotonic
        clock in microseconds when the server reported it, or -1 after the time-out. */
    double waitForFirstDraw (int minimumWidth, int minimumHeight, int timeoutMs);

    /** The monotonic clock in microseconds. */
    static double now();

private:
    void watch (unsigned long window);

    struct Opaque;
    void* display = nullptr;
    int damageEventBase = 0;
    std::unique_ptr<Opaque> watched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstDrawWatcher)
};
