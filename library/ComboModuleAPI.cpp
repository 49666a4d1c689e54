// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/ComboModuleAPI.h"

#include "VornTyxInterface.h"

#include <cmath>

namespace
{
// Translates parameter ids into fields of a combo module's 16-bit registers, reached through the
// unit by slot number. Getters read a register and cut the field out; setters mostly go through
// modifyRegister, since several parameters share one register and the neighbouring bits must
// survive. Register 6 links the current parameters: its top four bits select the range, which
// gives the amperes per step for both the threshold and the measured current. Each operation
// yields an error text, empty on success, that toResult turns into the return code.
const juce::String invalidParameter ("Invalid parameter");

juce::uint16 withBit (juce::uint16 word, int bit, int value)
{
    // Only the lowest bit of value counts: 1 and 3 set the bit, 0 and 2 clear it.
    const auto mask = (juce::uint16) (1u << bit);
    return (juce::uint16) ((value & 1) != 0 ? (word | mask) : (word & ~mask));
}
} // namespace

juce::String ComboModuleAPI::readRegister (juce::uint8 address, juce::uint16& value)
{
    return unit->readModuleRegister (slot, address, value);
}

juce::String ComboModuleAPI::writeRegister (juce::uint8 address, juce::uint16 value)
{
    return unit->writeModuleRegister (slot, address, value);
}

juce::String ComboModuleAPI::modifyRegister (juce::uint8 address, const std::function<juce::uint16 (juce::uint16)>& change)
{
    juce::uint16 word = 0;
    auto error = readRegister (address, word);

    // After a failed read nothing is written; otherwise change would work on a 0 and wipe the
    // neighbouring fields.
    if (error.isNotEmpty())
        return error;

    return writeRegister (address, change (word));
}

double ComboModuleAPI::getAmperesPerStep (juce::uint16 register6)
{
    // The four ranges span 250 uA, 1250 uA, 250 mA and 1250 mA over 4000 steps.
    switch (register6 >> 12)
    {
        case 0:
            return 0.0000000625;
        case 1:
            return 0.0000003125;
        case 2:
            return 0.0000625;
        case 3:
            return 0.0003125;
        default:
            return 0.0;
    }
}

int ComboModuleAPI::thresholdSteps (double amperes, double amperesPerStep)
{
    // Guards the division for range codes above 3, which have no step size. Any positive threshold
    // then becomes the maximum, so the limit ends up high rather than at zero.
    if (amperesPerStep <= 0.0)
        return amperes > 0.0 ? maximumThresholdSteps : 0;

    const auto steps = amperes / amperesPerStep;

    // Written as a negation so that "not a number" also ends up here, along with zero and negative
    // values. Both limits are applied before the cast, because converting a double that does not
    // fit an int is undefined.
    if (! (steps > 0.0))
        return 0;

    if (steps >= (double) maximumThresholdSteps)
        return maximumThresholdSteps;

    // In range 2, 0.10003 A is about 1600.5 steps and becomes 1600, so the stored threshold does
    // not exceed the requested one.
    return (int) steps; // truncated toward zero
}

//==============================================================================
int ComboModuleAPI::getIntParameter (int id, int* value)
{
    if (value == nullptr)
        return -1;

    *value = 0;
    // Starts as the error for an unknown id; a known id overwrites it with the result of its read.
    // *value stays 0 in every failing case.
    auto error = invalidParameter;
    juce::uint16 word = 0;

    // Reads one register and, when that worked, gives *value what extract makes of it.
    auto readField = [&] (juce::uint8 address, auto extract)
    {
        error = readRegister (address, word);

        if (error.isEmpty())
            *value = (int) extract (word);
    };

    switch (id)
    {
        case TYX_COMBO_FIRMWARE_VERSION:
            readField (0, [] (juce::uint16 w)
                       { return w; });
            break;

        case TYX_COMBO_SERIAL_NUMBER:
        {
            juce::uint16 high = 0;
            error = readRegister (1, high);

            // The number is stored only when both words were read, so a failure never leaves half
            // of it. High word 1 and low word 2 give 0x00010002, or 65538.
            if (error.isEmpty())
            {
                // Built unsigned: a high word of 0x8000 or more must not overflow an int shift.
                readField (2, [high] (juce::uint16 low)
                           { return ((juce::uint32) high << 16) | low; });
            }

            break;
        }

        case TYX_COMBO_AUX_OUTPUTS:
            // Register 3 holds the outputs in its high byte and the inputs in its low byte: 0x5A03
            // means outputs 0x5A and inputs 0x03.
            readField (3, [] (juce::uint16 w)
                       { return w >> 8; });
            break;

        case TYX_COMBO_AUX_INPUTS:
            readField (3, [] (juce::uint16 w)
                       { return w & 0xFF; });
            break;

        case TYX_COMBO_DC5V_POWER_ENABLED:
            readField (4, [] (juce::uint16 w)
                       { return (w >> 15) & 1; });
            break;

        case TYX_COMBO_VARIABLE_DC_POWER_ENABLED:
            readField (4, [] (juce::uint16 w)
                       { return (w >> 14) & 1; });
            break;

        case TYX_COMBO_TARGET_MILLIVOLTS:
            // The low 13 bits hold the millivolts, below the power switches in bits 15 and 14:
            // 0xCBB8 is both switches on and 3000 mV.
            readField (4, [] (juce::uint16 w)
                       { return w & 0x1FFF; });
            break;

        case TYX_COMBO_MEASURED_MILLIVOLTS:
            readField (5, [] (juce::uint16 w)
                       { return w & 0x1FFF; });
            break;

        case TYX_COMBO_CURRENT_RANGE:
            readField (6, [] (juce::uint16 w)
                       { return w >> 12; });
            break;

        case TYX_COMBO_OVERCURRENT_FLAG:
            // The bit is not shifted down, so a set flag reads as 32768, not 1.
            readField (7, [] (juce::uint16 w)
                       { return w & 0x8000; });
            break;

        default:
            break;
    }

    return toResult (error);
}

int ComboModuleAPI::setIntParameter (int id, int value)
{
    auto error = invalidParameter;

    // Ids that can only be read, such as the serial number or the measured millivolts, fall
    // through to default and are refused like unknown ones.
    switch (id)
    {
        case TYX_COMBO_AUX_OUTPUTS:
            // The shift is done unsigned so that a negative value is well defined. Only the low
            // eight bits of value are used, and the input byte is written back as read.
            error = modifyRegister (3, [value] (juce::uint16 w)
                                    { return (juce::uint16) ((((juce::uint32) value << 8) & 0xFF00) | (w & 0x00FF)); });
            break;

        case TYX_COMBO_DC5V_POWER_ENABLED:
            error = modifyRegister (4, [value] (juce::uint16 w)
                                    { return withBit (w, 15, value); });
            break;

        case TYX_COMBO_VARIABLE_DC_POWER_ENABLED:
            error = modifyRegister (4, [value] (juce::uint16 w)
                                    { return withBit (w, 14, value); });
            break;

        case TYX_COMBO_TARGET_MILLIVOLTS:
            // The clamp to 600..5000 also keeps the number within its 13 bits, so it cannot spill
            // into the power switches kept by 0xE000.
            error = modifyRegister (4, [value] (juce::uint16 w)
                                    { return (juce::uint16) ((w & 0xE000) | juce::jlimit (600, 5000, value)); });
            break;

        case TYX_COMBO_CURRENT_RANGE:
            // The threshold's step count is kept, so its meaning in amperes changes with the
            // range: 1600 steps are 0.5 mA in range 1 and 100 mA in range 2. Set the range before
            // the threshold.
            error = modifyRegister (6, [value] (juce::uint16 w)
                                    { return (juce::uint16) ((((juce::uint32) value << 12) & 0xF000) | (w & 0x0FFF)); });
            break;

        case TYX_COMBO_OVERCURRENT_FLAG:
            // Any write clears the latched flag, so there is nothing to read first.
            error = writeRegister (7, 0);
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

    if (id == TYX_COMBO_MEASURED_CURRENT_AMPS || id == TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS)
    {
        juce::uint16 range = 0;
        error = readRegister (6, range);

        if (error.isEmpty())
        {
            if (id == TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS)
            {
                *value = (range & 0xFFF) * getAmperesPerStep (range);
            }
            else
            {
                juce::uint16 current = 0;
                // Register 7 has the overcurrent flag in bit 15, which the 0xFFF mask keeps out of
                // the current. A reading of 800 steps in range 2 gives 0.05 A.
                error = readRegister (7, current);

                if (error.isEmpty())
                    *value = (current & 0xFFF) * getAmperesPerStep (range);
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

    return toResult (modifyRegister (6, [value] (juce::uint16 w)
                                     {
                                         // The step size depends on the range in the word just
                                         // read, so the conversion has to happen inside the change
                                         // function. The range bits go back unchanged.
                                         const auto steps = thresholdSteps (value, getAmperesPerStep (w));
                                         return (juce::uint16) ((w & 0xF000) | (steps & 0xFFF)); }));
}
