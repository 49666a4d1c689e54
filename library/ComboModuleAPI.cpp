// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/ComboModuleAPI.h"

#include "VornTyxInterface.h"
#include "device/codecs/ComboRegisterCodec.h"

#include <cmath>

namespace
{
using Codec = ComboRegisterCodec;

// Both integer functions and the double getter start with this text as their error, so an id that
// no branch handles ends as a failure. Only its being non-empty matters: toResult turns it into -1
// and the text goes no further.
const juce::String invalidParameter ("Invalid parameter");
} // namespace

// An empty string means success here and in writeRegister. The slot comes from the base class, so
// one object reaches the registers of one module only.
juce::String ComboModuleAPI::readRegister (juce::uint8 address, juce::uint16& value)
{
    return unit->readModuleRegister (slot, address, value);
}

juce::String ComboModuleAPI::writeRegister (juce::uint8 address, juce::uint16 value)
{
    return unit->writeModuleRegister (slot, address, value);
}

// The change function gets the word just read, so it can derive new bits from others in the same
// register, as setDoubleParameter does with the range code.
juce::String ComboModuleAPI::modifyRegister (juce::uint8 address, const std::function<juce::uint16 (juce::uint16)>& change)
{
    juce::uint16 word = 0;
    auto error = readRegister (address, word);

    if (error.isNotEmpty())
        return error;

    return writeRegister (address, change (word));
}

//==============================================================================
int ComboModuleAPI::getIntParameter (int id, int* value)
{
    // A null pointer gives the same -1 as an unknown id, before any request is sent. Past this
    // point the caller's value is 0 unless a read succeeds.
    if (value == nullptr)
        return -1;

    *value = 0;
    auto error = invalidParameter;
    juce::uint16 word = 0;

    // Reads one register and, when that worked, gives *value what extract makes of it.
    auto readField = [&] (juce::uint8 address, auto extract)
    {
        // This replaces the initial "invalid" error, so a known id succeeds exactly when its
        // register read does.
        error = readRegister (address, word);

        if (error.isEmpty())
            *value = (int) extract (word);
    };

    switch (id)
    {
        case TYX_COMBO_FIRMWARE_VERSION:
            readField (Codec::firmwareAddress, [] (juce::uint16 w)
                       { return w; });
            break;

        case TYX_COMBO_SERIAL_NUMBER:
        {
            // The serial number spans two registers. The low word is requested only after the high
            // one arrived, and a failure of either leaves the value at 0 rather than half a
            // number.
            juce::uint16 high = 0;
            error = readRegister (Codec::serialHighAddress, high);

            if (error.isEmpty())
            {
                readField (Codec::serialLowAddress, [high] (juce::uint16 low)
                           { return Codec::serialNumber (high, low); });
            }

            break;
        }

        case TYX_COMBO_AUX_OUTPUTS:
            // Auxiliary outputs and inputs are two fields of the same register, which is why
            // setting the outputs has to read the word first.
            readField (Codec::auxAddress, [] (juce::uint16 w)
                       { return Codec::auxOutputs.get (w); });
            break;

        case TYX_COMBO_AUX_INPUTS:
            readField (Codec::auxAddress, [] (juce::uint16 w)
                       { return Codec::auxInputs.get (w); });
            break;

        case TYX_COMBO_DC5V_POWER_ENABLED:
            readField (Codec::dcPowerAddress, [] (juce::uint16 w)
                       { return Codec::dc5VEnabled.get (w); });
            break;

        case TYX_COMBO_VARIABLE_DC_POWER_ENABLED:
            readField (Codec::dcPowerAddress, [] (juce::uint16 w)
                       { return Codec::variableDCEnabled.get (w); });
            break;

        case TYX_COMBO_TARGET_MILLIVOLTS:
            readField (Codec::dcPowerAddress, [] (juce::uint16 w)
                       { return Codec::targetMillivolts.get (w); });
            break;

        case TYX_COMBO_MEASURED_MILLIVOLTS:
            readField (Codec::voltageAddress, [] (juce::uint16 w)
                       { return Codec::measuredMillivolts.get (w); });
            break;

        case TYX_COMBO_CURRENT_RANGE:
            // This is the code of the range, not amperes. The same register holds the over-current
            // threshold steps.
            readField (Codec::thresholdAddress, [] (juce::uint16 w)
                       { return Codec::rangeCode.get (w); });
            break;

        case TYX_COMBO_OVERCURRENT_FLAG:
            // The flag as it stands in the word: 32768 when set.
            readField (Codec::currentAddress, [] (juce::uint16 w)
                       { return w & Codec::overCurrentFlag.mask(); });
            break;

        default:
            break;
    }

    return toResult (error);
}

int ComboModuleAPI::setIntParameter (int id, int value)
{
    auto error = invalidParameter;

    switch (id)
    {
        case TYX_COMBO_AUX_OUTPUTS:
            // The result reports only whether the register accesses worked, not whether the value
            // fitted its field.
            error = modifyRegister (Codec::auxAddress, [value] (juce::uint16 w)
                                    { return Codec::auxOutputs.with (w, value); });
            break;

        case TYX_COMBO_DC5V_POWER_ENABLED:
            error = modifyRegister (Codec::dcPowerAddress, [value] (juce::uint16 w)
                                    { return Codec::dc5VEnabled.with (w, value); });
            break;

        case TYX_COMBO_VARIABLE_DC_POWER_ENABLED:
            error = modifyRegister (Codec::dcPowerAddress, [value] (juce::uint16 w)
                                    { return Codec::variableDCEnabled.with (w, value); });
            break;

        case TYX_COMBO_TARGET_MILLIVOLTS:
            // Written whatever the supply's state, unlike the register model.
            error = modifyRegister (Codec::dcPowerAddress, [value] (juce::uint16 w)
                                    { return Codec::targetMillivolts.with (w, Codec::limitTargetMillivolts (value)); });
            break;

        case TYX_COMBO_CURRENT_RANGE:
            // The threshold is stored as a number of steps whose size depends on this code.
            // Changing the range leaves the steps alone and so moves the threshold in amperes: if
            // a step grew from 0.01 A to 0.1 A, 50 steps would go from 0.5 A to 5 A. Set the range
            // first, then the threshold.
            error = modifyRegister (Codec::thresholdAddress, [value] (juce::uint16 w)
                                    { return Codec::rangeCode.with (w, value); });
            break;

        // The value argument is ignored for this id.
        case TYX_COMBO_OVERCURRENT_FLAG:
            // Any write clears the latched flag, so there is nothing to read first.
            error = writeRegister (Codec::currentAddress, 0);
            break;

        default:
            break;
    }

    return toResult (error);
}

int ComboModuleAPI::getDoubleParameter (int id, double* value)
{
    if (value == nullptr)
        return -1;

    *value = 0.0;
    auto error = invalidParameter;

    // Both quantities are step counts that mean nothing without the range code, so the threshold
    // register is read first for either id.
    if (id == TYX_COMBO_MEASURED_CURRENT_AMPS || id == TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS)
    {
        juce::uint16 range = 0;
        error = readRegister (Codec::thresholdAddress, range);

        if (error.isEmpty())
        {
            // Steps and range code come from the same word here, so one read is enough.
            if (id == TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS)
            {
                *value = Codec::thresholdSteps.get (range) * Codec::amperesPerStepOfCode (range);
            }
            else
            {
                // The measured current lies in another register. If this second read fails, the
                // value stays 0.0 and the result is -1, although the range was read.
                juce::uint16 current = 0;
                error = readRegister (Codec::currentAddress, current);

                if (error.isEmpty())
                    *value = Codec::currentSteps.get (current) * Codec::amperesPerStepOfCode (range);
            }
        }
    }

    return toResult (error);
}

int ComboModuleAPI::setDoubleParameter (int id, double value)
{
    // A threshold of "not a number" has no nearest step: refused like an unknown id.
    if (id != TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS || std::isnan (value))
        return -1;

    // The step size comes from the word just read, so the amperes are converted with the range the
    // module has now, and that range is written back with the new steps.
    return toResult (modifyRegister (Codec::thresholdAddress, [value] (juce::uint16 w)
                                     { return Codec::thresholdSteps.with (w, Codec::truncatedThresholdSteps (value, Codec::amperesPerStepOfCode (w))); }));
}
