// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TModuleAPI.h"

#include "VornTyxInterface.h"

namespace
{
// Maps parameter ids to bit fields of two cached 16-bit registers. Getters and setters first call
// readRegisters, which fetches both registers once; getters then decode a field and setters
// replace one with withField, leaving its neighbours as they were. A setter sends nothing to the
// module: changes reach it when writeCachedRegisters runs, which needs an earlier successful read.
// The firmware version is the exception, as it is read from the module on each request.
constexpr int requestFailed = TYX_REQUEST_FAILED;
constexpr int invalidValue = TYX_INVALID_VALUE;
constexpr int valueNotAllowed = TYX_VALUE_NOT_ALLOWED;

// The one-bit fields of the control register, by parameter id.
int singleBitOf (int id)
{
    switch (id)
    {
        case TYX_TDM_PHASE_DELAY:
            return 4;
        case TYX_TDM_SCLK_POLARITY:
            return 5;
        case TYX_TDM_SHIFT_ENABLED:
            return 7;
        case TYX_TDM_CLOCK_SINK:
            return 9;
        case TYX_TDM_LOGIC_LEVEL_TOGGLE:
            return 15;
        default:
            return -1;
    }
}

// The size codes of the word (bits 1..0) and frame (bits 3..2) fields.
struct SizeCode
{
    int code, size;
};

// Codes missing from a table have no size: word code 0 or 1 makes sizeOfCode return 0, which the
// getter reports as an invalid value.
constexpr SizeCode wordSizes[] = { { 2, 24 }, { 3, 32 } };
constexpr SizeCode frameSizes[] = { { 1, 64 }, { 2, 128 }, { 3, 256 } };

template <size_t N>
int sizeOfCode (const SizeCode (&table)[N], int code)
{
    for (const auto& entry : table)
        if (entry.code == code)
            return entry.size;

    return 0;
}

template <size_t N>
int codeOfSize (const SizeCode (&table)[N], int size)
{
    for (const auto& entry : table)
        if (entry.size == size)
            return entry.code;

    return -1;
}

// Replaces width bits of word, starting at shift, and keeps the rest. The mask also cuts the
// value, so it can't spill into neighbouring fields: word 0x0003 with shift 2, width 2 and value 3
// has mask 0x000C and gives 0x000F.
juce::uint16 withField (juce::uint16 word, int shift, int width, int value)
{
    const auto mask = (juce::uint32) (((1u << width) - 1u) << shift);
    return (juce::uint16) ((word & ~mask) | (((juce::uint32) value << shift) & mask));
}
} // namespace

int TModuleAPI::readRegisters()
{
    if (registersRead)
        return 0;

    if (unit->readModuleRegister (slot, 1, controlRegister).isNotEmpty())
        return requestFailed;

    if (unit->readModuleRegister (slot, 2, fsyncRegister).isNotEmpty())
        return requestFailed;

    // Set only after both reads succeed; after a failure the next call reads both registers again.
    registersRead = true;
    return 0;
}

int TModuleAPI::writeCachedRegisters()
{
    // Before a read the copy holds zeros, and sending it would overwrite the module's settings
    // with them.
    if (! registersRead)
        return TYX_NOT_INITIALIZED;

    // Register 1 goes first, and its failure skips register 2. If only the second write fails, the
    // module already has the new control word.
    if (unit->writeModuleRegister (slot, 1, controlRegister).isNotEmpty() || unit->writeModuleRegister (slot, 2, fsyncRegister).isNotEmpty())
        return requestFailed;

    return 0;
}

int TModuleAPI::getIntParameter (int id, int* value)
{
    if (value == nullptr)
        return invalidValue;

    *value = 0;

    if (readRegisters() != 0)
        return requestFailed;

    if (const auto bit = singleBitOf (id); bit >= 0)
    {
        *value = (controlRegister >> bit) & 1;
        return 0;
    }

    switch (id)
    {
        case TYX_TDM_FIRMWARE_VERSION:
        {
            // Read afresh into a value of its own: the cached copy stays as it was read.
            juce::uint16 version = 0;

            if (unit->readModuleRegister (slot, 0, version).isNotEmpty())
                return requestFailed;

            *value = version;
            return 0;
        }

        case TYX_TDM_BITS_PER_WORD:
        case TYX_TDM_BITS_PER_FRAME:
        {
            // Control word 0x000B has word code 3 and frame code 2, so the sizes are 32 and 128.
            const auto size = id == TYX_TDM_BITS_PER_WORD ? sizeOfCode (wordSizes, controlRegister & 3)
                                                          : sizeOfCode (frameSizes, (controlRegister >> 2) & 3);

            if (size == 0)
                return invalidValue; // a code that stands for no size

            *value = size;
            return 0;
        }

        case TYX_TDM_SHIFT_BITS:
        {
            // Bits 14..12 hold the count, and a stored 0 is reported as 1; 0x3000 gives 3.
            const auto bits = (controlRegister >> 12) & 7;
            *value = bits == 0 ? 1 : bits;
            return 0;
        }

        case TYX_TDM_FSYNC_POSITION:
            *value = fsyncRegister & 0xFF;
            return 0;

        case TYX_TDM_FSYNC_WIDTH:
            *value = fsyncRegister >> 8;
            return 0;

        default:
            return invalidValue;
    }
}

int TModuleAPI::setIntParameter (int id, int value)
{
    if (readRegisters() != 0)
        return requestFailed;

    if (const auto bit = singleBitOf (id); bit >= 0)
    {
        controlRegister = withField (controlRegister, bit, 1, value);
        return 0;
    }

    switch (id)
    {
        case TYX_TDM_BITS_PER_WORD:
        case TYX_TDM_BITS_PER_FRAME:
        {
            const auto isWord = id == TYX_TDM_BITS_PER_WORD;
            const auto code = isWord ? codeOfSize (wordSizes, value) : codeOfSize (frameSizes, value);

            // This must come before withField, whose mask would turn -1 into code 3, a valid size.
            if (code < 0)
                return valueNotAllowed;

            controlRegister = withField (controlRegister, isWord ? 0 : 2, 2, code);
            return 0;
        }

        case TYX_TDM_SHIFT_BITS:
            controlRegister = withField (controlRegister, 12, 3, value);
            return 0;

        case TYX_TDM_FSYNC_POSITION:
            fsyncRegister = withField (fsyncRegister, 0, 8, value);
            return 0;

        case TYX_TDM_FSYNC_WIDTH:
            // The width is the high byte and the position the low one: width 0x20 turns 0x0105
            // into 0x2005.
            fsyncRegister = withField (fsyncRegister, 8, 8, value);
            return 0;

        default:
            return invalidValue; // the version and unknown ids
    }
}
