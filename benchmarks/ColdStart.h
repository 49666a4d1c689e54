// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The children of the benchmarks that start processes: this executable started
    again as a bare JUCE window (the cold start's floor), as the program with its
    main window hidden and its heartbeat running (polling on its poll thread, its X
    connection watched, as the shipped program runs), or as a process with nothing
    but a timer of the heartbeat's period. A child runs until it is sent SIGTERM, and
    no timer of its own waits for that. */
struct ColdStart
{
    /** The option that makes a child: followed by "bare", "hidden" or "timer". */
    static constexpr const char* childOption = "--cold-start-child=";

    /** Runs a child inside an initialised GUI layer until it is ended; returns its exit code. */
    static int runChild (const juce::String& kind);
};
