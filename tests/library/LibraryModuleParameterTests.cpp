// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/library/UnitFolder.h"

using vorn::test::makeUnit;
using vorn::test::UnitFolder;

// Checks that a parameter call reaches the module in the slot it names and that the two kinds of
// module store values differently. A setter on the combination module in slot 0 shows up in the
// unit's register at once. On the TDM module in slot 1 a read fills a copy, setters change the
// copy, and TYX_updateTDM writes it out, so the calls must come in that order.
TEST (LibraryModuleParameters, TheExportsReachTheObjectOfTheirSlot)
{
    // Modules whose registers are plain stores, reporting the actual types of the
    // combination module (slot 0) and the TDM module (slot 1).
    UnitFolder units;
    auto simulated = makeUnit (ModuleType::aModule, ModuleType::aModule);
    simulated->setModule (0, ModuleType::aModule, ActualModuleType::cModule);
    simulated->setModule (1, ModuleType::aModule, ActualModuleType::tV3Module);
    simulated->setModuleRegister (0, 6, 0x2000);
    simulated->setModuleRegister (1, 1, 0x0002);
    simulated->setModuleRegister (1, 2, 0x0010);
    const auto file = units.add (*simulated);
    TYX_initialize();

    // Reads the unit's file afresh on each call, so it shows what the library wrote and not the
    // simulated object above.
    auto registerOf = [&file] (int slot, juce::uint8 address)
    { return UnitFolder::read (file)->getModuleRegister (slot, address); };

    EXPECT_EQ (TYX_setModuleDoubleParameter (0, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, 0.1), TYX_OK);
    // The 0x2000 already in the register survives; 0.1 A adds 0x640, which is 1600 steps.
    EXPECT_EQ (registerOf (0, 6), 0x2640);

    double amps = 0;
    EXPECT_EQ (TYX_getModuleDoubleParameter (0, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, &amps), TYX_OK);
    EXPECT_DOUBLE_EQ (amps, 0.1);

    EXPECT_EQ (TYX_setModuleIntParameter (0, TYX_COMBO_AUX_OUTPUTS, 0xAB), TYX_OK);
    // The value lands in the upper byte: 0xAB shifted left by eight.
    EXPECT_EQ (registerOf (0, 3), 0xAB00);
    EXPECT_EQ (TYX_setModuleIntParameter (0, TYX_TDM_BITS_PER_WORD, 24), TYX_COMBO_PARAMETER_FAILED) << "a TDM id on the combination module";
    EXPECT_EQ (TYX_updateTDM (0), TYX_NO_MODULE_PARAMETERS);

    int value = 0;
    EXPECT_EQ (TYX_updateTDM (1), TYX_NOT_INITIALIZED) << "nothing read yet";
    EXPECT_EQ (TYX_getModuleIntParameter (1, TYX_TDM_BITS_PER_WORD, &value), TYX_OK);
    EXPECT_EQ (value, 24);
    EXPECT_EQ (TYX_setModuleIntParameter (1, TYX_TDM_BITS_PER_FRAME, 128), TYX_OK);
    EXPECT_EQ (TYX_setModuleIntParameter (1, TYX_TDM_BITS_PER_FRAME, 100), TYX_VALUE_NOT_ALLOWED);
    EXPECT_EQ (TYX_setModuleIntParameter (1, TYX_COMBO_AUX_OUTPUTS, 1), TYX_INVALID_VALUE) << "a combination id on the TDM module";
    EXPECT_EQ (registerOf (1, 1), 0x0002) << "a setter only changes the copy";

    EXPECT_EQ (TYX_updateTDM (1), TYX_OK);
    // A frame of 128 bits sets 0x0008 beside the existing 0x0002. The refused 100 left no trace in
    // the copy.
    EXPECT_EQ (registerOf (1, 1), 0x000A);
    EXPECT_EQ (registerOf (1, 2), 0x0010);

    EXPECT_EQ (TYX_getModuleDoubleParameter (1, TYX_COMBO_MEASURED_CURRENT_AMPS, &amps), TYX_NO_MODULE_PARAMETERS);
    EXPECT_EQ (TYX_setModuleDoubleParameter (1, TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS, 0.1), TYX_NO_MODULE_PARAMETERS);

    char text[8] = { 'x' };
    TYX_getErrorString (text, sizeof (text));
    EXPECT_STREQ (text, "") << "module parameters leave the error text alone";
}
