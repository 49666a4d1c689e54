// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The floor of the cold-start benchmark: this executable started again as a bare
    JUCE window, which the benchmark watches being drawn, as it watches the program. */
struct ColdStart
{
    /** The option that makes a child: followed by "bare". */
    static constexpr const char* childOption = "--cold-start-child=";

    /** Runs a child inside an initialised GUI layer until it is ended; returns its exit code. */
    static int runChild (const juce::String& kind);
};
