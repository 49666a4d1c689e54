// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ControlSelectors.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

class TyxXUInterface;

/** The flash checksum: a CRC-style register that takes each word's bits in at bit 31,
    least significant bit first, with no final inversion. Seals the calibration block
    and the TDM module's flash image. Of no words it is 0xFFFFFFFF. */
juce::uint32 computeFlashChecksum (const juce::uint32* words, size_t numWords) noexcept;

//==============================================================================
/**
    The unit's 32-byte calibration flash record, reached through the control
    extension unit (entity 0xA1, selector 0x89, channel 0x7F). The program uses it
    only for the unit's custom name; the other words are kept exactly as read.

    Layout (32-bit words little-endian): word 0 kept; bytes 4-19 the custom name in
    UTF-8, zero-padded; words 5 and 6 kept; word 7 the checksum of words 0-6.
*/
struct CalibrationFlashBlock
{
    static constexpr int size = 32;
    static constexpr int nameOffset = 4;
    static constexpr int nameSize = 16;
    static constexpr int checksumWord = 7;

    /** The longest name in bytes: one byte of the field stays zero. */
    static constexpr int maxNameBytes = nameSize - 1;

    /** The control and the text of its requests. */
    static constexpr juce::uint8 selector = ControlSelector::calibrationBlock;
    static constexpr juce::uint8 channel = 0x7F;
    static constexpr const char* what = "calibration flash block";

    std::array<juce::uint8, size> bytes {};

    //==============================================================================
    juce::uint32 getWord (int index) const noexcept;
    void setWord (int index, juce::uint32 value) noexcept;

    /** The checksum of words 0-6 as it should be. */
    juce::uint32 computeChecksum() const noexcept;

    /** True when word 7 holds the checksum of words 0-6. */
    bool hasValidChecksum() const noexcept;

    /** Stores the checksum of words 0-6 in word 7. */
    void seal() noexcept;

    /** Puts a name into bytes 4-19: its UTF-8 form cut after the last whole character
        that fits in 15 bytes, then zeros. The other words are untouched; seal() after. */
    void setCustomName (const juce::String& name);

    /** The name the unit holds, when it can be taken: the checksum is right and the
        bytes from 4 up to the first zero (at most 16) are plain ASCII. A name written
        with other characters is therefore not taken back. */
    std::optional<juce::String> getCustomName() const;

    //==============================================================================
    /** Reads a unit's block. From firmware 0x70; below it nothing is sent and the
        text is "Not supported". */
    static juce::String read (TyxXUInterface& unit, CalibrationFlashBlock& block);

    /** Writes a custom name into a unit's block: read, change the name, seal, write.
        Below firmware 0x3000 nothing is sent and the result is success. On success the
        unit's cached customName becomes the whole name passed in. */
    static juce::String writeCustomName (TyxXUInterface& unit, const juce::String& name);
};
