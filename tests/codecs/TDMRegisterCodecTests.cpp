// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/TDMRegisterCodec.h"

#include <gtest/gtest.h>

namespace
{
using Codec = TDMRegisterCodec;
using Control = TDMRegisterCodec::Control;

// Both sides of an EXPECT_EQ go through this, so a failing case prints register words in hex
// instead of decimal. The padding gives four digits, so 0x000E keeps its leading zeros; it pads
// but does not cut.
juce::String hex (int word)
{
    return "0x" + juce::String::toHexString (word).paddedLeft ('0', 4);
}

// The default of 1 for the shift bits matters to the decode cases: a word with shift bits 0 reads
// as 1 even when shifting is off, so the expected value must hold 1 too. The four flags not taken
// here stay as Control initialises them, and the expected words, such as 0x020F for a plain clock
// sink, need them to start out off.
Control control (int bitsPerWord, int bitsPerFrame, bool sink = false, bool shift = false, int shiftBits = 1)
{
    Control c;
    c.bitsPerWord = bitsPerWord;
    c.bitsPerFrame = bitsPerFrame;
    c.clockSink = sink;
    c.shiftEnabled = shift;
    c.shiftBits = shiftBits;
    return c;
}

// Takes the Control by value and returns the changed copy, so it can wrap a call to control()
// inside a table row. The four bools go in the order of their bits: 4, 5, 10 and 15. All four are
// overwritten, so a row states every flag, including those that are off.
Control withFlags (Control c, bool phase, bool sclk, bool debug, bool logic)
{
    c.phaseDelay = phase;
    c.sclkPolarity = sclk;
    c.debugOutput = debug;
    c.logicLevelToggle = logic;
    return c;
}

// Compares field by field with non-fatal checks, so one run reports every field that differs. A
// field added to Control needs its own line here, or the decode test will not notice it. Failures
// are reported at these lines, which is why the name has to identify the case.
void expectSameControl (const Control& actual, const Control& expected, const juce::String& name)
{
    EXPECT_EQ (actual.bitsPerWord, expected.bitsPerWord) << name;
    EXPECT_EQ (actual.bitsPerFrame, expected.bitsPerFrame) << name;
    EXPECT_EQ (actual.clockSink, expected.clockSink) << name;
    EXPECT_EQ (actual.shiftEnabled, expected.shiftEnabled) << name;
    EXPECT_EQ (actual.shiftBits, expected.shiftBits) << name;
    EXPECT_EQ (actual.phaseDelay, expected.phaseDelay) << name;
    EXPECT_EQ (actual.sclkPolarity, expected.sclkPolarity) << name;
    EXPECT_EQ (actual.debugOutput, expected.debugOutput) << name;
    EXPECT_EQ (actual.logicLevelToggle, expected.logicLevelToggle) << name;
}
} // namespace

//==============================================================================
// The register model's form: word code in bits 1-0 (2 = 24 bits, else 3), frame code
// in bits 3-2 (1 = 64, 2 = 128, else 3), phase delay bit 4, SCLK polarity bit 5, shift
// enable bit 7 with the shift bits (limited to 1..7) in 14-12, clock sink bit 9, debug
// output bit 10, logic-level toggle bit 15.
TEST (TDMRegisterCodec, ModelEncodesEveryControlFieldAtItsLimits)
{
    struct Case
    {
        const char* name;
        Control control;
        juce::uint16 word;
    };

    // The last row adds up as 0x0002 (24-bit words) + 0x000C (256-bit frames) + 0x0010 + 0x0020 +
    // 0x0080 (shift enable) + 0x0200 (sink) + 0x0400 + 0x7000 (shift of 7) + 0x8000 = 0xF6BE.
    // Out-of-range shifts are limited, not masked: 9 becomes 7, where keeping its low three bits
    // would give 1.
    const Case cases[] = {
        { "clock sink, 32-bit words, 256-bit frames", control (32, 256, true), 0x020F },
        { "24-bit words", control (24, 256), 0x000E },
        { "a word size without a code is 32 bits", control (16, 256), 0x000F },
        { "64-bit frames", control (32, 64), 0x0007 },
        { "128-bit frames", control (32, 128), 0x000B },
        { "a frame size without a code is 256 bits", control (32, 100), 0x000F },
        { "shift of 1 bit", control (32, 256, false, true, 1), 0x108F },
        { "shift of 7 bits", control (32, 256, false, true, 7), 0x708F },
        { "shift of 0 bits is 1", control (32, 256, false, true, 0), 0x108F },
        { "shift of -3 bits is 1", control (32, 256, false, true, -3), 0x108F },
        { "shift of 9 bits is 7", control (32, 256, false, true, 9), 0x708F },
        { "shift off: no shift bits whatever they hold", control (32, 256, false, false, 5), 0x000F },
        { "phase delay", withFlags (control (32, 256), true, false, false, false), 0x001F },
        { "SCLK polarity", withFlags (control (32, 256), false, true, false, false), 0x002F },
        { "debug output", withFlags (control (32, 256), false, false, true, false), 0x040F },
        { "logic-level toggle", withFlags (control (32, 256), false, false, false, true), 0x800F },
        { "every field set", withFlags (control (24, 256, true, true, 7), true, true, true, true), 0xF6BE },
    };

    // The whole word is compared, so a stray bit outside the documented fields, such as 6, 8 or
    // 11, fails as well.
    for (const auto& c : cases)
        EXPECT_EQ (hex (Codec::encodeControl (c.control)), hex (c.word)) << c.name;
}

// Frame code 0 reads as 256 bits, 24-bit words only in 256-bit frames, shift bits 0
// as 1; bits 6, 8 and 11 are ignored.
TEST (TDMRegisterCodec, ModelDecodesEveryControlFieldAtItsLimits)
{
    struct Case
    {
        const char* name;
        juce::uint16 word;
        Control control;
    };

    // Decoding is not a plain inverse of encoding, since several words give the same Control:
    // 0x0000, 0x0940 and 0x000F's sizes all mean 32 bits in 256. In 0x000A the word code asks for
    // 24 bits, but frame code 2 means 128 bits, so the word size becomes 32. The word 0xF6BE is
    // the one that the encode test produces from the same Control.
    const Case cases[] = {
        { "all clear", 0x0000, control (32, 256) },
        { "the ignored bits", 0x0940, control (32, 256) },
        { "word code 2, frame code 0: 24 bits in 256", 0x0002, control (24, 256) },
        { "word code 2, frame code 3: 24 bits in 256", 0x000E, control (24, 256) },
        { "word code 2, frame code 1: 32 bits in 64", 0x0006, control (32, 64) },
        { "word code 2, frame code 2: 32 bits in 128", 0x000A, control (32, 128) },
        { "word code 1 reads as 32 bits", 0x000D, control (32, 256) },
        { "shift bits 1", 0x1080, control (32, 256, false, true, 1) },
        { "shift bits 7", 0x7080, control (32, 256, false, true, 7) },
        { "shift bits 0 read as 1", 0x0080, control (32, 256, false, true, 1) },
        { "clock sink", 0x0200, control (32, 256, true) },
        { "phase delay", 0x0010, withFlags (control (32, 256), true, false, false, false) },
        { "SCLK polarity", 0x0020, withFlags (control (32, 256), false, true, false, false) },
        { "debug output", 0x0400, withFlags (control (32, 256), false, false, true, false) },
        { "logic-level toggle", 0x8000, withFlags (control (32, 256), false, false, false, true) },
        { "every bit", 0xFFFF, withFlags (control (32, 256, true, true, 7), true, true, true, true) },
        { "every field set", 0xF6BE, withFlags (control (24, 256, true, true, 7), true, true, true, true) },
    };

    for (const auto& c : cases)
        expectSameControl (Codec::decodeControl (c.word), c.control, juce::String (c.name) + " " + hex (c.word));
}

// Position in bits 7-0, limited to 0..F - 1; width in bits 15-8, limited to 1..F / 2.
TEST (TDMRegisterCodec, ModelKeepsTheFsyncPulseInsideTheFrame)
{
    // The decoded values are the inputs after limiting, so they differ from position and width in
    // the rows that go out of range.
    struct Case
    {
        int position, width, frameBits;
        juce::uint16 word;
        int decodedPosition, decodedWidth;
    };

    // For 300/200 in 256 bits, the position is limited to 255 (0xFF) and the width to 128 (0x80),
    // giving 0x80FF. The same limits scale with the frame: 64/33 in 64 bits becomes 63 (0x3F) and
    // 32 (0x20), giving 0x203F.
    const Case cases[] = {
        { 0, 32, 256, 0x2000, 0, 32 },
        { 255, 128, 256, 0x80FF, 255, 128 },
        { 300, 200, 256, 0x80FF, 255, 128 },
        { -1, 0, 256, 0x0100, 0, 1 },
        { 63, 32, 64, 0x203F, 63, 32 },
        { 64, 33, 64, 0x203F, 63, 32 },
        { 127, 64, 128, 0x407F, 127, 64 },
        { 128, 65, 128, 0x407F, 127, 64 },
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.position) + "/" + juce::String (c.width) + " in " + juce::String (c.frameBits);
        EXPECT_EQ (hex (Codec::encodeFsync ({ c.position, c.width }, c.frameBits)), hex (c.word)) << name;

        // Decodes the expected word, not the encoder's result, so an encoding error does not also
        // show up as a decoding one. The frame size is passed in because the FSYNC word does not
        // hold it.
        const auto decoded = Codec::decodeFsync (c.word, c.frameBits);
        EXPECT_EQ (decoded.position, c.decodedPosition) << name;
        EXPECT_EQ (decoded.width, c.decodedWidth) << name;
    }

    struct Reading
    {
        juce::uint16 word;
        int frameBits, position, width;
    };

    // Words whose fields lie outside the frame's limits, which shows that reading limits them too.
    // 0x00FF in a 64-bit frame holds position 255 and width 0, and reads as 63 and 1.
    const Reading readings[] = {
        { 0x00FF, 64, 63, 1 },
        { 0xFF00, 128, 0, 64 },
        { 0xFFFF, 256, 255, 128 },
        { 0x0000, 256, 0, 1 },
    };

    for (const auto& r : readings)
    {
        const auto decoded = Codec::decodeFsync (r.word, r.frameBits);
        EXPECT_EQ (decoded.position, r.position) << hex (r.word);
        EXPECT_EQ (decoded.width, r.width) << hex (r.word);
    }

    for (const auto bits : { 64, 128, 256 })
        EXPECT_EQ (Codec::frameBitsOrDefault (bits), bits);

    // A size without a frame code falls back to 256 rather than to the nearest size: 100 does not
    // become 128, nor -64 become 64.
    for (const auto bits : { 0, -64, 100, 512 })
        EXPECT_EQ (Codec::frameBitsOrDefault (bits), 256) << bits;
}

//==============================================================================
// The library's form: each parameter sets the bits of its own field from the value's
// low bits (bit 0, "and 7", "and 0xFF") and leaves every other bit; nothing is limited.
TEST (TDMRegisterCodec, LibrarySetsAndReadsEachFieldAsGiven)
{
    // Writing into 0x0000 shows which bits the field sets; writing into 0xFFFF shows which it
    // clears and that its neighbours survive. Either one alone would miss a write that only ORs or
    // only ANDs.
    struct Case
    {
        const char* name;
        RegisterField field;
        int value;
        juce::uint16 intoClear, intoSet;
        int readBack;
    };

    // Values wrap here where the model limits them. Shift bits 9 is binary 1001, whose low three
    // bits are 1, so a clear word becomes 0x1000 and a full one 0x9FFF. FSYNC position 300 is
    // 0x12C, which keeps 0x2C, or 44.
    const Case cases[] = {
        { "phase delay on", Codec::phaseDelay, 1, 0x0010, 0xFFFF, 1 },
        { "phase delay off", Codec::phaseDelay, 0, 0x0000, 0xFFEF, 0 },
        { "phase delay takes bit 0 of 2", Codec::phaseDelay, 2, 0x0000, 0xFFEF, 0 },
        { "SCLK polarity", Codec::sclkPolarity, 1, 0x0020, 0xFFFF, 1 },
        { "shift enable", Codec::shiftEnabled, 1, 0x0080, 0xFFFF, 1 },
        { "clock sink", Codec::clockSink, 1, 0x0200, 0xFFFF, 1 },
        { "logic-level toggle", Codec::logicLevelToggle, 3, 0x8000, 0xFFFF, 1 },
        { "shift bits 7", Codec::shiftBits, 7, 0x7000, 0xFFFF, 7 },
        { "shift bits 0", Codec::shiftBits, 0, 0x0000, 0x8FFF, 0 },
        { "shift bits 9 and 7", Codec::shiftBits, 9, 0x1000, 0x9FFF, 1 },
        { "word code 3", Codec::wordCode, 3, 0x0003, 0xFFFF, 3 },
        { "frame code 0", Codec::frameCode, 0, 0x0000, 0xFFF3, 0 },
        { "FSYNC position 255", Codec::fsyncPosition, 255, 0x00FF, 0xFFFF, 255 },
        { "FSYNC position 300 and 0xFF", Codec::fsyncPosition, 300, 0x002C, 0xFF2C, 44 },
        { "FSYNC width 255", Codec::fsyncWidth, 255, 0xFF00, 0xFFFF, 255 },
        { "FSYNC width 256 and 0xFF", Codec::fsyncWidth, 256, 0x0000, 0x00FF, 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hex (c.field.with (0x0000, c.value)), hex (c.intoClear)) << c.name;
        EXPECT_EQ (hex (c.field.with (0xFFFF, c.value)), hex (c.intoSet)) << c.name;
        EXPECT_EQ (c.field.get (c.intoSet), c.readBack) << c.name;
    }

    // The shift-bit parameter reads 0 as 1; bit 10 has no parameter and no field is
    // laid over it.
    EXPECT_EQ (Codec::readShiftBits (0x0000), 1);
    EXPECT_EQ (Codec::readShiftBits (0x7000), 7);

    // The FSYNC fields are left out because they belong to a different word; the width's bits 15-8
    // would overlap bit 10.
    for (auto field : { Codec::wordCode, Codec::frameCode, Codec::phaseDelay, Codec::sclkPolarity, Codec::shiftEnabled,
                        Codec::clockSink, Codec::shiftBits, Codec::logicLevelToggle })
        EXPECT_EQ (field.mask() & Codec::debugOutput.mask(), 0) << hex (field.mask());
}

// Word codes 2 and 3, frame codes 1 to 3; every other code or size has none.
TEST (TDMRegisterCodec, LibraryKnowsOnlyTheSizesThatHaveACode)
{
    // An unknown code gives 0 bits here, while the model reads word code 1 as 32 bits and frame
    // code 0 as 256.
    const std::pair<int, int> wordCodes[] = { { 0, 0 }, { 1, 0 }, { 2, 24 }, { 3, 32 } };
    const std::pair<int, int> frameCodes[] = { { 0, 0 }, { 1, 64 }, { 2, 128 }, { 3, 256 } };

    for (auto [code, bits] : wordCodes)
        EXPECT_EQ (Codec::wordBitsOfCode (code), bits) << code;

    for (auto [code, bits] : frameCodes)
        EXPECT_EQ (Codec::frameBitsOfCode (code), bits) << code;

    // The opposite direction reports a missing code as -1, since 0 is itself a value the code
    // fields can hold. The model's encoder instead falls back to code 3 for sizes such as 16 or
    // 100.
    const std::pair<int, int> wordSizes[] = { { 24, 2 }, { 32, 3 }, { 16, -1 }, { 0, -1 } };
    const std::pair<int, int> frameSizes[] = { { 64, 1 }, { 128, 2 }, { 256, 3 }, { 100, -1 }, { 512, -1 } };

    for (auto [bits, code] : wordSizes)
        EXPECT_EQ (Codec::codeOfWordBits (bits), code) << bits;

    for (auto [bits, code] : frameSizes)
        EXPECT_EQ (Codec::codeOfFrameBits (bits), code) << bits;
}
