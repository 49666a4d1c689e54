// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/TDMRegisterCodec.h"

namespace
{
template <size_t N>
int bitsOfCode (const TDMRegisterCodec::SizeCode (&table)[N], int code) noexcept
{
    for (const auto& entry : table)
        if (entry.code == code)
            return entry.bits;

    return 0;
}

template <size_t N>
int codeOfBits (const TDMRegisterCodec::SizeCode (&table)[N], int bits) noexcept
{
    for (const auto& entry : table)
        if (entry.bits == bits)
            return entry.code;

    return -1;
}
} // namespace

//==============================================================================
int TDMRegisterCodec::wordBitsOfCode (int code) noexcept { return bitsOfCode (wordSizes, code); }
int TDMRegisterCodec::frameBitsOfCode (int code) noexcept { return bitsOfCode (frameSizes, code); }
int TDMRegisterCodec::codeOfWordBits (int bits) noexcept { return codeOfBits (wordSizes, bits); }
int TDMRegisterCodec::codeOfFrameBits (int bits) noexcept { return codeOfBits (frameSizes, bits); }

int TDMRegisterCodec::readShiftBits (juce::uint16 control) noexcept
{
    const auto bits = shiftBits.get (control);
    return bits == 0 ? 1 : bits;
}

//==============================================================================
int TDMRegisterCodec::frameBitsOrDefault (int bitsPerFrame) noexcept
{
    return codeOfFrameBits (bitsPerFrame) >= 0 ? bitsPerFrame : 256;
}

int TDMRegisterCodec::limitPosition (int position, int frameBits) noexcept
{
    return position < 0 ? 0 : juce::jmin (position, frameBits - 1);
}

int TDMRegisterCodec::limitWidth (int width, int frameBits) noexcept
{
    return width < 1 ? 1 : juce::jmin (width, frameBits / 2);
}

juce::uint16 TDMRegisterCodec::encodeControl (const Control& control) noexcept
{
    // A size without a code takes the largest one.
    const auto frame = codeOfFrameBits (control.bitsPerFrame);

    juce::uint16 result = 0;
    result = wordCode.with (result, codeOfWordBits (control.bitsPerWord == 24 ? 24 : 32));
    result = frameCode.with (result, frame >= 0 ? frame : codeOfFrameBits (256));
    result = clockSink.with (result, control.clockSink ? 1 : 0);

    if (control.shiftEnabled)
    {
        result = shiftEnabled.with (result, 1);
        result = shiftBits.with (result, juce::jlimit (minShiftBits, maxShiftBits, control.shiftBits));
    }

    result = phaseDelay.with (result, control.phaseDelay ? 1 : 0);
    result = sclkPolarity.with (result, control.sclkPolarity ? 1 : 0);
    result = debugOutput.with (result, control.debugOutput ? 1 : 0);
    result = logicLevelToggle.with (result, control.logicLevelToggle ? 1 : 0);
    return result;
}

TDMRegisterCodec::Control TDMRegisterCodec::decodeControl (juce::uint16 word) noexcept
{
    Control control;
    const auto frameBits = frameBitsOfCode (frameCode.get (word));
    control.bitsPerFrame = frameBits != 0 ? frameBits : 256;
    control.bitsPerWord = control.bitsPerFrame == 256 && wordCode.get (word) == codeOfWordBits (24) ? 24 : 32;
    control.clockSink = clockSink.isSet (word);
    control.shiftEnabled = shiftEnabled.isSet (word);
    control.shiftBits = readShiftBits (word);
    control.phaseDelay = phaseDelay.isSet (word);
    control.sclkPolarity = sclkPolarity.isSet (word);
    control.debugOutput = debugOutput.isSet (word);
    control.logicLevelToggle = logicLevelToggle.isSet (word);
    return control;
}

juce::uint16 TDMRegisterCodec::encodeFsync (const Fsync& fsync, int frameBits) noexcept
{
    return fsyncWidth.with (fsyncPosition.of (limitPosition (fsync.position, frameBits)), limitWidth (fsync.width, frameBits));
}

TDMRegisterCodec::Fsync TDMRegisterCodec::decodeFsync (juce::uint16 word, int frameBits) noexcept
{
    return { limitPosition (fsyncPosition.get (word), frameBits), limitWidth (fsyncWidth.get (word), frameBits) };
}
