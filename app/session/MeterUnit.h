// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The units a meter can show. The values are stored in settings and session files
    (a channel group's "Units") and offered per unit kind by the channel layout, so
    they must not change. */
enum MeterUnit
{
    volts = 0,
    dBV = 1,
    dBu = 2,
    milliamps = 3,
    dBA = 4,
    percent = 5,
    dBFS = 6
};

/** The text shown for a meter unit; empty for any value outside the enumeration
    (such as one read from a damaged file). Callable from any thread. */
juce::String getUnitName (MeterUnit unit);
