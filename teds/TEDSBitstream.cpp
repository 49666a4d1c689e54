// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"

namespace
{
// The bit count and position are 32-bit: a larger block is read up to the last
// whole byte that a 32-bit bit number can address.
constexpr size_t maxBlockBytes = (size_t) std::numeric_limits<juce::int32>::max() / 8;

} // namespace

TEDS::Bitstream::Bitstream (const juce::MemoryBlock& data)
{
    if (data.getSize() <= maxBlockBytes)
        bits.loadFromMemoryBlock (data);
    else
        bits.loadFromMemoryBlock (juce::MemoryBlock (data.getData(), maxBlockBytes));

    numBits = (juce::int32) (juce::jmin (data.getSize(), maxBlockBytes) * 8);
}

juce::uint32 TEDS::Bitstream::readBits (int numBitsToRead, const char* label)
{
    juce::ignoreUnused (label);

    // A negative length consumes nothing, so the position never moves backwards.
    const auto n = juce::jmax (0, numBitsToRead);

    // Everything above the highest 1-bit is 0, so clipping there reads zeros past
    // the end of the data without touching memory beyond it.
    const auto available = (juce::int64) bits.getHighestBit() - position + 1;
    const auto m = (int) juce::jmin ((juce::int64) n, (juce::int64) 32, available);

    const auto result = m < 1 ? 0u : bits.getBitRangeAsInt (position, m);

    // Saturates instead of wrapping: once past the data every read gives 0.
    position = (juce::int32) juce::jmin ((juce::int64) position + n,
                                         (juce::int64) std::numeric_limits<juce::int32>::max());
    return result;
}
