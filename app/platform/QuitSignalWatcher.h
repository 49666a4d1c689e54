// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>

/**
    Turns SIGTERM and SIGHUP into a call on the message thread, so that the program
    ends in order (settings saved) when the session logs out or someone runs kill.
    Without it those signals end the process on the spot. SIGINT is left to JUCE.

    A signal handler may do next to nothing, so it only writes a byte into a pipe
    whose other end the message loop watches.

    One watcher at a time; create and destroy it on the message thread.
*/
class QuitSignalWatcher
{
public:
    /** Installs the handlers; onQuitSignal runs on the message thread for each signal. */
    explicit QuitSignalWatcher (std::function<void()> onQuitSignal);

    /** Restores the handlers that were there before. */
    ~QuitSignalWatcher();

private:
    void readPending();

    std::function<void()> onQuitSignal;
    int readFd = -1;
    int writeFd = -1;
    struct sigaction previousTerm
    {
    };
    struct sigaction previousHup
    {
    };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuitSignalWatcher)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignalWatcher)
};
