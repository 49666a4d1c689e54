// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    One field of a 16-bit module register: its lowest bit and its width. The codecs
    list their registers as tables of these, so that a field's place is written once.
*/
struct RegisterField
{
    int shift;
    int width;

    constexpr juce::uint16 mask() const noexcept
    {
        return (juce::uint16) (((1u << width) - 1u) << shift);
    }

    /** The field's value in a word. */
    constexpr int get (juce::uint16 word) const noexcept
    {
        return (word & mask()) >> shift;
    }

    constexpr bool isSet (juce::uint16 word) const noexcept
    {
        return (word & mask()) != 0;
    }

    /** The word with this field replaced by the low bits of value (nothing else of the
        value is kept) and every other bit as it was. */
    constexpr juce::uint16 with (juce::uint16 word, int value) const noexcept
    {
        return (juce::uint16) ((word & ~mask()) | (((juce::uint32) value << shift) & mask()));
    }

    /** A field of its own, the other bits 0. */
    constexpr juce::uint16 of (int value) const noexcept
    {
        return with (0, value);
    }
};
