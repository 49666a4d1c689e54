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

private:
    juce::String readRegister (juce::uint8 address, juce::uint16& value);
    juce::String writeRegister (juce::uint8 address, juce::uint16 value);

    /** Reads the register, lets change turn its word into the new one and writes
        that back; nothing is written when the read fails. */
    juce::String modifyRegister (juce::uint8 address, const std::function<juce::uint16 (juce::uint16)>& change);

    static int toResult (const juce::String& error) { return error.isEmpty() ? 0 : -1; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboModuleAPI)
};
