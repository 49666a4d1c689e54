// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/CalibrationFlashBlock.h"

#include "device/FirmwareGates.h"
#include "device/TyxXUInterface.h"

// Computes the checksum that guards the 32-byte calibration record and edits the name stored in
// it. Changing the name is a read-modify-write: read() fills the bytes, setCustomName() replaces
// the name field, seal() refreshes word 7, and only then is the whole block sent back. The order
// matters, because any change after seal() leaves a checksum that getCustomName() rejects.
juce::uint32 computeFlashChecksum (const juce::uint32* words, size_t numWords) noexcept
{
    juce::uint32 c = 0xFFFFFFFF;

    for (size_t i = 0; i < numWords; ++i)
    {
        auto w = words[i];

        for (int bit = 0; bit < 32; ++bit)
        {
            // The outgoing bit is taken before the shift overwrites it. From 0xFFFFFFFF with a
            // zero input bit, the shift gives 0x7FFFFFFF and the XOR gives 0x92477CDF.
            const auto b = c & 1u;
            c = (c >> 1) | ((w & 1u) << 31);

            if (b != 0)
                c ^= 0xEDB88320u;

            w >>= 1;
        }
    }

    return c;
}

//==============================================================================
juce::uint32 CalibrationFlashBlock::getWord (int index) const noexcept
{
    jassert (index >= 0 && index < size / 4);
    return juce::ByteOrder::littleEndianInt (bytes.data() + index * 4);
}

void CalibrationFlashBlock::setWord (int index, juce::uint32 value) noexcept
{
    jassert (index >= 0 && index < size / 4);

    // Byte by byte, so the layout does not depend on the host: 0x11223344 is stored as 44 33 22
    // 11.
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (index * 4 + i)] = (juce::uint8) (value >> (8 * i));
}

juce::uint32 CalibrationFlashBlock::computeChecksum() const noexcept
{
    // Seven words, 0 to 6. The checksum word itself stays out, or storing the result would change
    // it.
    std::array<juce::uint32, checksumWord> words;

    for (int i = 0; i < checksumWord; ++i)
        words[(size_t) i] = getWord (i);

    return computeFlashChecksum (words.data(), words.size());
}

bool CalibrationFlashBlock::hasValidChecksum() const noexcept
{
    return getWord (checksumWord) == computeChecksum();
}

void CalibrationFlashBlock::seal() noexcept
{
    setWord (checksumWord, computeChecksum());
}

void CalibrationFlashBlock::setCustomName (const juce::String& name)
{
    // Clears the whole field first, so a shorter name leaves no tail of the old one and the byte
    // after the name is zero.
    std::fill (bytes.begin() + nameOffset, bytes.begin() + nameOffset + nameSize, (juce::uint8) 0);

    auto* out = bytes.data() + nameOffset;
    int used = 0;

    // Whole characters only: a character that does not fit ends the name.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto character = *p;
        const auto length = (int) juce::CharPointer_UTF8::getBytesRequiredFor (character);

        // After 14 ASCII bytes a two-byte character would need 16, so the name ends at 14 bytes
        // rather than with half a character.
        if (used + length > maxNameBytes)
            break;

        juce::CharPointer_UTF8 writer (reinterpret_cast<char*> (out + used));
        writer.write (character);
        used += length;
    }
}

std::optional<juce::String> CalibrationFlashBlock::getCustomName() const
{
    if (! hasValidChecksum())
        return std::nullopt;

    const auto* name = bytes.data() + nameOffset;
    int length = 0;

    // The length test comes first, so a field without a zero byte stops at 16 and never reads into
    // word 5.
    while (length < nameSize && name[length] != 0)
    {
        if (name[length] >= 0x80)
            return std::nullopt;

        ++length;
    }

    return juce::String (reinterpret_cast<const char*> (name), (size_t) length);
}

//==============================================================================
juce::String CalibrationFlashBlock::read (TyxXUInterface& unit, CalibrationFlashBlock& block)
{
    return unit.readCalibrationBlock (block.bytes.data());
}

juce::String CalibrationFlashBlock::writeCustomName (TyxXUInterface& unit, const juce::String& name)
{
    if (! unit.hasFirmware (FirmwareGate::calibrationBlockWrite))
        return {};

    CalibrationFlashBlock block;

    // The block is read first because the write sends all 32 bytes, including the words that must
    // be kept. A failed read ends here, with nothing written.
    if (auto error = read (unit, block); error.isNotEmpty())
        return error;

    block.setCustomName (name);
    block.seal();

    auto error = unit.setRequest (TyxXUInterface::controlUnitId, selector, channel, block.bytes.data(), size, what);

    if (error.isEmpty())
        unit.customName = name;

    return error;
}
