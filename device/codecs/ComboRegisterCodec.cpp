// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/ComboRegisterCodec.h"

#include <cmath>

// Converts between register words and volts, amperes and flags by passing values through the
// shared field definitions, with no state between calls. Both threshold paths take their step size
// from amperesPerStep, directly for a range index or through amperesPerStepOfCode for a raw
// register word, then round or truncate the quotient.
juce::uint32 ComboRegisterCodec::serialNumber (juce::uint16 high, juce::uint16 low) noexcept
{
    // Built unsigned: a high word of 0x8000 or more must not overflow an int shift.
    return ((juce::uint32) high << 16) | low;
}

bool ComboRegisterCodec::hasReading (RegisterField field, juce::uint16 word) noexcept
{
    // Only the field's own bits count: for humidity, 0x007F and 0xFF7F both mean no reading.
    return field.get (word) != field.get (field.mask());
}

bool ComboRegisterCodec::isOverCurrent (juce::uint16 register7) noexcept
{
    return overCurrentFlag.isSet (register7) && register7 != 0xFFFF;
}

int ComboRegisterCodec::limitTargetMillivolts (int millivolts) noexcept
{
    return juce::jlimit (minTargetMillivolts, maxTargetMillivolts, millivolts);
}

//==============================================================================
int ComboRegisterCodec::limitRange (int range) noexcept
{
    return juce::jlimit (0, numRanges - 1, range);
}

double ComboRegisterCodec::amperesPerStep (int range) noexcept
{
    return rangeFullScales[limitRange (range)] / stepsPerFullScale;
}

double ComboRegisterCodec::maxThresholdAmperes (int range) noexcept
{
    return maxThresholdSteps * amperesPerStep (range);
}

juce::uint16 ComboRegisterCodec::encodeDCPower (const DCPower& power) noexcept
{
    juce::uint16 word = 0;

    // Limiting happens only inside this branch, so a target of 0 becomes 600 when the supply is on
    // but stays 0 when it is off.
    if (power.variableDC)
        word = targetMillivolts.with (variableDCEnabled.of (1), limitTargetMillivolts (power.targetMillivolts));

    return dc5VEnabled.with (word, power.dc5V ? 1 : 0);
}

ComboRegisterCodec::DCPower ComboRegisterCodec::decodeDCPower (juce::uint16 register4) noexcept
{
    return { dc5VEnabled.isSet (register4), variableDCEnabled.isSet (register4), targetMillivolts.get (register4) };
}

juce::uint16 ComboRegisterCodec::encodeAuxOutputs (int outputs) noexcept
{
    return auxOutputs.of (outputs);
}

int ComboRegisterCodec::roundedThresholdSteps (double amperes, double perStep) noexcept
{
    const auto steps = std::nearbyint (amperes / perStep);
    // NaN must be caught before the cast, which is undefined for it; infinities are limited while
    // still doubles.
    return std::isnan (steps) ? 0 : (int) juce::jlimit (0.0, (double) maxThresholdSteps, steps);
}

juce::uint16 ComboRegisterCodec::encodeThreshold (int range, double amperes) noexcept
{
    const auto index = limitRange (range);
    // Step size and range field share the limited index, so they cannot disagree: range 2 at 0.1 A
    // gives 1600 steps, hence 0x2640.
    return currentRange.with (thresholdSteps.of (roundedThresholdSteps (amperes, amperesPerStep (index))), index);
}

//==============================================================================
double ComboRegisterCodec::amperesPerStepOfCode (juce::uint16 register6) noexcept
{
    const auto code = rangeCode.get (register6);
    // Without this test amperesPerStep would limit codes 4 to 15 to range 3.
    return code < numRanges ? amperesPerStep (code) : 0.0;
}

int ComboRegisterCodec::truncatedThresholdSteps (double amperes, double perStep) noexcept
{
    if (perStep <= 0.0)
        return amperes > 0.0 ? maxThresholdSteps : 0;

    const auto steps = amperes / perStep;

    // Negated so that NaN also ends here.
    if (! (steps > 0.0))
        return 0;

    if (steps >= (double) maxThresholdSteps)
        return maxThresholdSteps;

    return (int) steps; // truncated toward zero
}
