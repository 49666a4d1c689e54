// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** One clock source a unit can run from: its id (see ClockSource) and the name shown
    for it. */
struct ClockSourceInfo
{
    int id = 0;
    juce::String name;

    bool operator== (const ClockSourceInfo& other) const { return id == other.id && name == other.name; }
    bool operator!= (const ClockSourceInfo& other) const { return ! operator== (other); }
};
