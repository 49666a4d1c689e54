// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TModuleAPI.h"

#include "VornTyxInterface.h"
#include "device/codecs/TDMRegisterCodec.h"

namespace
{
using Codec = TDMRegisterCodec;

// These three codes are the failures that the get and set calls below hand back unchanged; success
// is the plain 0.
constexpr int requestFailed = TYX_REQUEST_FAILED;
constexpr int invalidValue = TYX_INVALID_VALUE;
constexpr int valueNotAllowed = TYX_VALUE_NOT_ALLOWED;

// The one-bit fields of the control register, by parameter id; width 0 for the others.
RegisterField singleBitOf (int id)
{
    // Both getIntParameter and setIntParameter ask here first and treat width 0 as "not a one-bit
    // field", going on to their own switch. An id added here therefore becomes readable and
    // settable at once.
    switch (id)
    {
        case TYX_TDM_PHASE_DELAY:
            return Codec::phaseDelay;
        case TYX_TDM_SCLK_POLARITY:
            return Codec::sclkPolarity;
        case TYX_TDM_SHIFT_ENABLED:
            return Codec::shiftEnabled;
        case TYX_TDM_CLOCK_SINK:
            return Codec::clockSink;
        case TYX_TDM_LOGIC_LEVEL_TOGGLE:
            return Codec::logicLevelToggle;
        default:
            return { 0, 0 };
    }
}
} // namespace

// Fills the copy that the getters and setters share. The flag is set only after both reads have
// worked, so a failure at the second register makes the next call read both again.
int TModuleAPI::readRegisters()
{
    // A second read would overwrite values that were set but not yet sent.
    if (registersRead)
        return 0;

    if (unit->readModuleRegister (slot, Codec::controlAddress, controlRegister).isNotEmpty())
        return requestFailed;

    if (unit->readModuleRegister (slot, Codec::fsyncAddress, fsyncRegister).isNotEmpty())
        return requestFailed;

    registersRead = true;
    return 0;
}

// Sends both registers whole, control first. A failed control write skips the FSYNC write; a
// failed FSYNC write leaves the control register already sent. The copy is kept either way, so the
// call can be repeated.
int TModuleAPI::writeCachedRegisters()
{
    // Until a read has worked the copy holds zeros or only part of the module's state, and sending
    // it would overwrite the module's format.
    if (! registersRead)
        return TYX_NOT_INITIALIZED;

    if (unit->writeModuleRegister (slot, Codec::controlAddress, controlRegister).isNotEmpty() || unit->writeModuleRegister (slot, Codec::fsyncAddress, fsyncRegister).isNotEmpty())
        return requestFailed;

    return 0;
}

int TModuleAPI::getIntParameter (int id, int* value)
{
    if (value == nullptr)
        return invalidValue;

    *value = 0;

    // This comes before the id is looked at, so even an unknown id gives the request error when
    // the registers can't be read.
    if (readRegisters() != 0)
        return requestFailed;

    if (const auto bit = singleBitOf (id); bit.width > 0)
    {
        *value = bit.get (controlRegister);
        return 0;
    }

    switch (id)
    {
        case TYX_TDM_FIRMWARE_VERSION:
        {
            // Read afresh into a value of its own: the cached copy stays as it was read.
            juce::uint16 version = 0;

            if (unit->readModuleRegister (slot, Codec::versionAddress, version).isNotEmpty())
                return requestFailed;

            *value = version;
            return 0;
        }

        case TYX_TDM_BITS_PER_WORD:
        case TYX_TDM_BITS_PER_FRAME:
        {
            const auto size = id == TYX_TDM_BITS_PER_WORD ? Codec::wordBitsOfCode (Codec::wordCode.get (controlRegister))
                                                          : Codec::frameBitsOfCode (Codec::frameCode.get (controlRegister));

            if (size == 0)
                return invalidValue; // a code that stands for no size

            *value = size;
            return 0;
        }

        case TYX_TDM_SHIFT_BITS:
            *value = Codec::readShiftBits (controlRegister);
            return 0;

        case TYX_TDM_FSYNC_POSITION:
            *value = Codec::fsyncPosition.get (fsyncRegister);
            return 0;

        case TYX_TDM_FSYNC_WIDTH:
            *value = Codec::fsyncWidth.get (fsyncRegister);
            return 0;

        default:
            return invalidValue;
    }
}

// Success here means only that the copy changed. The first call reads the registers, so the bits
// around the changed field keep the module's own values.
int TModuleAPI::setIntParameter (int id, int value)
{
    if (readRegisters() != 0)
        return requestFailed;

    // The fields are set as given: no clamps, unlike the register model.
    if (const auto bit = singleBitOf (id); bit.width > 0)
    {
        controlRegister = bit.with (controlRegister, value);
        return 0;
    }

    switch (id)
    {
        case TYX_TDM_BITS_PER_WORD:
        case TYX_TDM_BITS_PER_FRAME:
        {
            const auto isWord = id == TYX_TDM_BITS_PER_WORD;
            const auto code = isWord ? Codec::codeOfWordBits (value) : Codec::codeOfFrameBits (value);

            // A negative code marks a size without a code; returning now keeps it from being
            // merged into the register, and the copy stays unchanged.
            if (code < 0)
                return valueNotAllowed;

            controlRegister = (isWord ? Codec::wordCode : Codec::frameCode).with (controlRegister, code);
            return 0;
        }

        case TYX_TDM_SHIFT_BITS:
            controlRegister = Codec::shiftBits.with (controlRegister, value);
            return 0;

        case TYX_TDM_FSYNC_POSITION:
            fsyncRegister = Codec::fsyncPosition.with (fsyncRegister, value);
            return 0;

        case TYX_TDM_FSYNC_WIDTH:
            fsyncRegister = Codec::fsyncWidth.with (fsyncRegister, value);
            return 0;

        default:
            return invalidValue; // the version and unknown ids
    }
}
