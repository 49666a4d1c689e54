// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/ModuleAPI.h"

#include <functional>

/**
    The parameters of the combination module (actual module type 7): DC supplies,
    auxiliary bits, measured voltage and current, the over-current threshold.

    Every call goes to the module: a get reads its register, a set reads the register,
    changes its own bits and writes it back. The result is 0 on success and -1 for an
    unknown id or a failed register access; the library's error text is not changed.
*/
class ComboModuleAPI : public ModuleAPI
{
public:
    using ModuleAPI::ModuleAPI;

    int getIntParameter (int id, int* value) override;
    int setIntParameter (int id, int value) override;
    int getDoubleParameter (int id, double* value) override;
    int setDoubleParameter (int id, double value) override;

    /** Amperes per step of the current-measurement range held in bits 15..12 of
        register 6; 0 for the codes without a defined range (4 to 15). */
    static double getAmperesPerStep (juce::uint16 register6);

    /** The largest over-current threshold, in steps of the range. */
    static constexpr int maximumThresholdSteps = 4080;

    /** The over-current threshold in steps for a value in amperes: truncated, and
        kept within 0..maximumThresholdSteps so that no value can wrap into a large
        threshold (an infinite value takes the nearest end). */
    static int thresholdSteps (double amperes, double amperesPerStep);

private:
    juce::String readRegister (juce::uint8 address, juce::uint16& value);
    juce::String writeRegister (juce::uint8 address, juce::uint16 value);

    /** Reads the register, lets change turn its word into the new one and writes
        that back; nothing is written when the read fails. */
    juce::String modifyRegister (juce::uint8 address, const std::function<juce::uint16 (juce::uint16)>& change);

    static int toResult (const juce::String& error) { return error.isEmpty() ? 0 : -1; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboModuleAPI)
};
