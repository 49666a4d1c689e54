// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The children of the cold-start benchmark: this executable started again as the
    program, or as a bare JUCE window, reporting when its first window was drawn. */
struct ColdStart
{
    /** The option that makes a child: followed by "program" or "bare". */
    static constexpr const char* childOption = "--cold-start-child=";

    /** Starts the line on which a child reports the monotonic clock, in microseconds,
        when its first window was drawn. */
    static constexpr const char* drawnPrefix = "drawn ";

    /** Runs a child inside an initialised GUI layer; returns its exit code. */
    static int runChild (const juce::String& kind);
};
