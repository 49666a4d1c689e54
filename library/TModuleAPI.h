// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/ModuleAPI.h"

/**
    The parameters of the TDM module (actual module types 6 and 11): word and frame
    size, clock and shift options and the FSYNC format.

    They work on a copy of the control register (1) and the FSYNC format register (2)
    that is read at the first call and kept from then on; the setters change only the
    copy, and writeCachedRegisters sends it to the module.
*/
class TModuleAPI : public ModuleAPI
{
public:
    using ModuleAPI::ModuleAPI;

    int getIntParameter (int id, int* value) override;
    int setIntParameter (int id, int value) override;
    int writeCachedRegisters() override;

    /** Reads registers 1 and 2 into the copy unless that was done; 0 or 7. */
    int readRegisters();

private:
    bool registersRead = false;
    juce::uint16 controlRegister = 0;
    juce::uint16 fsyncRegister = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TModuleAPI)
};
