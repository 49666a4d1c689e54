// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/codecs/RegisterField.h"

/**
    The registers of the TDM module and the one place where their bits are laid out:
    the firmware version (0x00), the control register (0x01), the FSYNC format
    register (0x02) and the loader state (0xD0).

    Pure functions, no GUI: the program's register model and the shared library both
    use them. They read the same fields but keep two sets of rules, side by side:

    - the register model (`Control`, `Fsync` and the functions taking them) makes every
      setting fit: shift bits 1..7, a position inside the frame, a width of 1 to half
      the frame, and it reads unknown size codes leniently, since what it decodes
      goes straight into the settings the page shows and a session file keeps;
    - the library (the size tables and the plain fields) sets and reads each field as
      its caller gave it and refuses a size code that stands for no size, because its
      callers drive the module register by register and must see what it holds.
*/
struct TDMRegisterCodec
{
    //==============================================================================
    static constexpr juce::uint8 versionAddress = 0x00;
    static constexpr juce::uint8 controlAddress = 0x01;
    static constexpr juce::uint8 fsyncAddress = 0x02;
    static constexpr juce::uint8 loaderStateAddress = 0xD0;

    /** The loader state of a module ready to be read. */
    static constexpr juce::uint16 loaderReady = 5;

    /** The version (and any register) of a module whose firmware is not loaded. */
    static constexpr juce::uint16 notLoaded = 0xFFFF;

    //==============================================================================
    /** The control register. Bits 6, 8 and 11 are written 0 and ignored on reading.
        Which of the input/output pair the phase delay and the shift fields carry
        follows the clock sink bit. */
    static constexpr RegisterField wordCode { 0, 2 };
    static constexpr RegisterField frameCode { 2, 2 };
    static constexpr RegisterField phaseDelay { 4, 1 };
    static constexpr RegisterField sclkPolarity { 5, 1 };
    static constexpr RegisterField shiftEnabled { 7, 1 };
    static constexpr RegisterField clockSink { 9, 1 };
    static constexpr RegisterField debugOutput { 10, 1 };
    static constexpr RegisterField shiftBits { 12, 3 };
    static constexpr RegisterField logicLevelToggle { 15, 1 };

    /** The FSYNC format register: the pulse's first bit in the frame and its width in bits. */
    static constexpr RegisterField fsyncPosition { 0, 8 };
    static constexpr RegisterField fsyncWidth { 8, 8 };

    static constexpr int minShiftBits = 1;
    static constexpr int maxShiftBits = 7;

    //==============================================================================
    /** The sizes that the word and frame codes stand for. */
    struct SizeCode
    {
        int code, bits;
    };

    static constexpr SizeCode wordSizes[] = { { 2, 24 }, { 3, 32 } };
    static constexpr SizeCode frameSizes[] = { { 1, 64 }, { 2, 128 }, { 3, 256 } };

    /** Bits per word or per frame of a code; 0 for a code that stands for no size. */
    static int wordBitsOfCode (int code) noexcept;
    static int frameBitsOfCode (int code) noexcept;

    /** The code of a size; -1 for a size that has none. */
    static int codeOfWordBits (int bits) noexcept;
    static int codeOfFrameBits (int bits) noexcept;

    /** The shift-bit field, where 0 reads as 1 (one rule for both forms). */
    static int readShiftBits (juce::uint16 control) noexcept;

    //==============================================================================
    /** The control register's settings as the register model holds them, with the
        phase delay and the shift fields of the direction that the clock sink bit
        selects (the input shift and the output phase delay without it, the output
        shift and the input phase delay with it). */
    struct Control
    {
        int bitsPerWord = 32;
        int bitsPerFrame = 256;
        bool clockSink = false;
        bool shiftEnabled = false;
        int shiftBits = 1;
        bool phaseDelay = false;
        bool sclkPolarity = false;
        bool debugOutput = false;
        bool logicLevelToggle = false;
    };

    struct Fsync
    {
        int position = 0;
        int width = 1;
    };

    /** A frame size as the model uses it: 64, 128 or 256, anything else 256. */
    static int frameBitsOrDefault (int bitsPerFrame) noexcept;

    /** Limits that keep the FSYNC pulse inside a frame of the given size: a position
        of 0 to frameBits - 1, a width of 1 to frameBits / 2. */
    static int limitPosition (int position, int frameBits) noexcept;
    static int limitWidth (int width, int frameBits) noexcept;

    /** The model's control word: 24-bit words or else 32, 64- or 128-bit frames or else
        256, the shift bits limited to 1..7 while the shift is on and 0 while it is off. */
    static juce::uint16 encodeControl (const Control& control) noexcept;

    /** The model's reading of a control word: frame code 0 reads as 256 bits, and
        24-bit words only in 256-bit frames (32 in every other case). */
    static Control decodeControl (juce::uint16 word) noexcept;

    /** The model's FSYNC word, both fields limited to the frame. */
    static juce::uint16 encodeFsync (const Fsync& fsync, int frameBits) noexcept;

    /** The model's reading of an FSYNC word, both fields limited to the frame. */
    static Fsync decodeFsync (juce::uint16 word, int frameBits) noexcept;
};
