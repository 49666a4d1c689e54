// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/OutputLimitCodec.h"

#include <cmath>
#include <limits>

// std::nearbyint rounds in the default mode: to nearest, ties to even.

std::optional<juce::int32> OutputLimitCodec::Clamped::toRaw (double volts, double fullScale) noexcept
{
    if (! std::isfinite (volts) || ! std::isfinite (fullScale) || fullScale <= 0.0)
        return std::nullopt;

    // Limited before the conversion to an integer, which is undefined out of range.
    const auto raw = volts / fullScale * (double) rawFullScale;

    if (! (raw > 0.0))
        return 0;

    if (raw >= (double) rawFullScale)
        return rawFullScale;

    return (juce::int32) std::nearbyint (raw);
}

double OutputLimitCodec::Clamped::toVolts (juce::int32 raw, double fullScale) noexcept
{
    return (double) raw / (double) rawFullScale * fullScale;
}

std::optional<juce::int32> OutputLimitCodec::Unclamped::toRaw (double volts, double fullScale) noexcept
{
    if (! std::isfinite (volts))
        return std::nullopt;

    const auto scaled = volts * (double) rawFullScale / fullScale;

    if (std::isnan (scaled))
        return std::nullopt;

    constexpr auto lowest = std::numeric_limits<juce::int32>::min();
    constexpr auto highest = std::numeric_limits<juce::int32>::max();

    // A huge finite value may scale to infinity: both ends saturate rather than reach
    // an undefined conversion.
    if (scaled >= (double) highest)
        return highest;

    if (scaled <= (double) lowest)
        return lowest;

    return (juce::int32) std::nearbyint (scaled);
}

double OutputLimitCodec::Unclamped::toVolts (juce::int32 raw, double fullScale) noexcept
{
    return fullScale * raw / (double) rawFullScale;
}
