// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/OutputLimit.h"

#include <cmath>
#include <limits>

double OutputLimit::toVolts (juce::int32 raw, double fullScale)
{
    return fullScale * raw / rawFullScale;
}

bool OutputLimit::toRaw (double volts, double fullScale, juce::int32& raw)
{
    if (! std::isfinite (volts))
        return false;

    const auto scaled = volts * rawFullScale / fullScale;

    if (std::isnan (scaled))
        return false;

    constexpr auto lowest = std::numeric_limits<juce::int32>::min();
    constexpr auto highest = std::numeric_limits<juce::int32>::max();

    // A huge finite value may scale to infinity: both ends saturate rather than reach
    // an undefined conversion.
    if (scaled >= (double) highest)
        raw = highest;
    else if (scaled <= (double) lowest)
        raw = lowest;
    else
        raw = (juce::int32) std::nearbyint (scaled); // the default rounding mode is to nearest, ties to even

    return true;
}
