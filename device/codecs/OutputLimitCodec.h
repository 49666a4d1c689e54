// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    The output level limit between volts and the unit's raw form: a signed 32-bit
    value where 0x7FFFFF stands for the output's full scale.

    Two forms side by side, both rounding to the nearest integer (an exact half to the
    even one):
    - `Clamped`, the control panel's: a limit is what the output can do, so the raw
      value is kept within 0...0x7FFFFF, and what the panel reads back is shown and
      saved in its session;
    - `Unclamped`, the shared library's: its callers set the raw value as computed,
      beyond full scale or below 0 (only kept within 32 bits), and may rely on that.
    Each form does its arithmetic in its own order (volts over full scale, or volts
    times the raw full scale), so that both give bit for bit the values they always
    gave.
*/
struct OutputLimitCodec
{
    /** The raw value that stands for the full scale. */
    static constexpr juce::int32 rawFullScale = 0x7FFFFF;

    struct Clamped
    {
        /** The raw value for volts: volts / full scale x 0x7FFFFF, limited to
            0...0x7FFFFF. Nothing for volts that are not finite or a full scale that
            is not a positive number. */
        static std::optional<juce::int32> toRaw (double volts, double fullScale) noexcept;

        /** Volts of a raw value: raw / 0x7FFFFF x full scale. */
        static double toVolts (juce::int32 raw, double fullScale) noexcept;
    };

    struct Unclamped
    {
        /** The raw value for volts: volts x 0x7FFFFF / full scale, not limited to the
            full scale; a value beyond the 32-bit range takes its nearest end. Nothing
            for volts that are not finite or a quotient that is not a number. */
        static std::optional<juce::int32> toRaw (double volts, double fullScale) noexcept;

        /** Volts of a raw value: full scale x raw / 0x7FFFFF. */
        static double toVolts (juce::int32 raw, double fullScale) noexcept;
    };
};
