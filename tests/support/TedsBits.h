// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace vorn::test
{
/** Builds a data block bit by bit, in the order the decoder reads it: each value
    with its least significant bit first, bit k landing in bit (k mod 8) of byte
    (k div 8).
*/
class TedsBits
{
public:
    TedsBits()
        : TedsBits (128)
    {
    }

    explicit TedsBits (size_t numBytes)
        : block (numBytes, true)
    {
    }

    TedsBits& put (juce::uint64 value, int numBits)
    {
        jassert (numBits <= 64);

        for (int i = 0; i < numBits; ++i, ++position)
        {
            jassert (position / 8 < block.getSize());

            if (((value >> i) & 1u) != 0)
                block[(int) (position / 8)] |= (char) (1u << (position % 8));
        }

        return *this;
    }

    TedsBits& skip (int numBits)
    {
        position += (size_t) numBits;
        return *this;
    }

    size_t bitPosition() const { return position; }
    const juce::MemoryBlock& data() const { return block; }

private:
    juce::MemoryBlock block;
    size_t position = 0;
};
} // namespace vorn::test
