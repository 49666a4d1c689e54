// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The output level limit between volts and the unit's raw form: a signed 32-bit
    value where 8388607 stands for the output's full scale.
*/
struct OutputLimit
{
    /** The raw value that stands for the full scale. */
    static constexpr double rawFullScale = 8388607.0;

    /** Volts for a raw value read from the unit. */
    static double toVolts (juce::int32 raw, double fullScale);

    /** The raw value for volts, rounded to the nearest integer (an exact half to the
        even one). Values beyond the full scale are not clamped, only kept within the
        32-bit range. False for a value that is not finite. */
    static bool toRaw (double volts, double fullScale, juce::int32& raw);
};
