// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/OutputLimitCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
using Clamped = OutputLimitCodec::Clamped;
using Unclamped = OutputLimitCodec::Unclamped;

constexpr double rawFullScale = 8388607.0;
constexpr auto infinity = std::numeric_limits<double>::infinity();
constexpr auto int32Max = std::numeric_limits<juce::int32>::max();
constexpr auto int32Min = std::numeric_limits<juce::int32>::min();

struct Case
{
    double volts, fullScale;
    std::optional<juce::int32> raw;
};

// The control panel: raw = volts / full scale x 8388607 rounded (ties to even), then
// limited to 0...0x7FFFFF.
std::optional<juce::int32> panelFormula (double volts, double fullScale)
{
    return (juce::int32) juce::jlimit (0.0, rawFullScale, std::nearbyint (volts / fullScale * rawFullScale));
}

// The library: raw = volts x 8388607 / full scale rounded (ties to even), not limited.
std::optional<juce::int32> libraryFormula (double volts, double fullScale)
{
    return (juce::int32) std::nearbyint (volts * rawFullScale / fullScale);
}
} // namespace

//==============================================================================
TEST (OutputLimitCodec, ClampedKeepsTheRawValueWithinTheOutputsRange)
{
    const Case cases[] = {
        { 13.5, 13.5, 0x7FFFFF },
        { 0.0, 13.5, 0 },
        { 1.5, 13.5, 932067 },
        { 6.75, 13.5, 4194304 }, // 4194303.5: a tie, to even
        { 20.0, 13.5, 0x7FFFFF },
        { -0.1, 13.5, 0 },
        { -3.0, 4.242640495300293, 0 },
        { 1.0e308, 13.5, 0x7FFFFF },
        { -1.0e308, 13.5, 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Clamped::toRaw (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;

        if (std::abs (c.volts) < 1.0e300)
        {
            EXPECT_EQ (panelFormula (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
        }
    }

    // Nothing the unit could take: no value, or no full scale to divide by.
    const Case refused[] = {
        { std::nan (""), 13.5, std::nullopt },
        { infinity, 13.5, std::nullopt },
        { -infinity, 13.5, std::nullopt },
        { 1.0, 0.0, std::nullopt },
        { 1.0, -13.5, std::nullopt },
        { 1.0, infinity, std::nullopt },
        { 1.0, std::nan (""), std::nullopt },
    };

    for (const auto& c : refused)
        EXPECT_EQ (Clamped::toRaw (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
}

TEST (OutputLimitCodec, UnclampedSendsTheRawValueAsComputed)
{
    const Case cases[] = {
        { 13.5, 13.5, 0x7FFFFF },
        { 0.0, 13.5, 0 },
        { 1.5, 13.5, 932067 },
        { 6.75, 13.5, 4194304 }, // 4194303.5: a tie, to even
        { 27.0, 13.5, 16777214 },
        { -13.5, 13.5, -8388607 },
        { -0.1, 13.5, -62138 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Unclamped::toRaw (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
        EXPECT_EQ (libraryFormula (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
    }

    // Only the 32 bits limit it; what has no number is refused.
    const Case ends[] = {
        { 1.0e300, 13.5, int32Max },
        { -1.0e300, 13.5, int32Min },
        { 1.0, 0.0, int32Max },
        { -1.0, 0.0, int32Min },
        { 0.0, 0.0, std::nullopt },
        { std::nan (""), 13.5, std::nullopt },
        { infinity, 13.5, std::nullopt },
        { -infinity, 13.5, std::nullopt },
    };

    for (const auto& c : ends)
        EXPECT_EQ (Unclamped::toRaw (c.volts, c.fullScale), c.raw) << c.volts << " of " << c.fullScale;
}

// Volts = raw / 8388607 x full scale for the panel, full scale x raw / 8388607 for the
// library, each in its own order: they can differ in the last bit.
TEST (OutputLimitCodec, EachFormReadsVoltsInItsOwnOrder)
{
    const juce::int32 raws[] = { 0x7FFFFF, 0, 7, 4194304, -1, -8388607, int32Max, int32Min };

    for (const auto raw : raws)
    {
        EXPECT_EQ (Clamped::toVolts (raw, 13.5), raw / rawFullScale * 13.5) << raw;
        EXPECT_EQ (Unclamped::toVolts (raw, 13.5), 13.5 * raw / rawFullScale) << raw;
    }

    EXPECT_EQ (Clamped::toVolts (0x7FFFFF, 13.5), 13.5);
    EXPECT_EQ (Unclamped::toVolts (0x7FFFFF, 13.5), 13.5);
    EXPECT_EQ (Clamped::toVolts (-8388607, 13.5), -13.5);
    EXPECT_NE (Clamped::toVolts (7, 13.5), Unclamped::toVolts (7, 13.5));
}
