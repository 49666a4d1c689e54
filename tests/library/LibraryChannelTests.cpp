// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/library/UnitFolder.h"

#include <cmath>
#include <limits>

using vorn::test::makeUnit;
using vorn::test::UnitFolder;

// Channel numbers run through slot 0 first and go on in slot 1; an empty slot takes up none. With
// A and S, inputs 0 to 3 come from A and 4 to 7 from S, whose first two have gain control and
// whose last two don't, giving 11111100 and then the digit for the input beyond.
TEST (LibraryChannels, ChannelsMapAcrossBothSlots)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        const char* microphones;  // one digit per input and one beyond: 1 where hasInputGainControl says yes
        const char* levelOutputs; // the same for the outputs and hasOutputGainControl
        int combo0, combo1, tdm0, tdm1;
    };

    // Swapping A and S moves the two inputs without gain control from 6 and 7 to 2 and 3. A T
    // module adds ten inputs and ten outputs with no controls, so next to it the A module's inputs
    // start at 10.
    const Case cases[] = {
        { "A and S", ModuleType::aModule, ModuleType::sModule, "111111000", "11110", 0, 0, 0, 0 },
        { "S and A", ModuleType::sModule, ModuleType::aModule, "110011110", "11110", 0, 0, 0, 0 },
        { "T (6) and A", ModuleType::tModuleV2, ModuleType::aModule, "000000000011110", "0000000000110", 0, 0, 1, 0 },
        { "H and L", ModuleType::hModule, ModuleType::lModule, "110011110", "11110", 0, 0, 0, 0 },
        { "C and T (11)", ModuleType::cModule, ModuleType::tModuleV3, "111100000000000", "1100000000000", 1, 0, 0, 1 },
        { "M alone", ModuleType::mModule, 0, "00000000000", "00000000000", 0, 0, 0, 0 },
        { "T (5) and nothing", ModuleType::tModule, 0, "00000000000", "00000000000", 0, 0, 0, 0 },
        { "nothing and A", 0, ModuleType::aModule, "11110", "110", 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        UnitFolder units;
        // The unit is placed in the folder before the library is initialised, an order that each
        // test here keeps.
        units.add (*makeUnit (c.slot0, c.slot1));
        TYX_initialize();

        // The last digit stands for the channel beyond the end, so the count is one less than the
        // length: "11110" means four.
        const auto numInputs = (int) std::strlen (c.microphones) - 1;
        const auto numOutputs = (int) std::strlen (c.levelOutputs) - 1;
        EXPECT_EQ (TYX_getNumInputChannels(), numInputs) << c.name;
        EXPECT_EQ (TYX_getNumOutputChannels(), numOutputs) << c.name;

        // Runs from -1 to one past the last channel, to show that numbers out of range answer 0.
        // The i >= 0 test has to come before the string is indexed.
        for (int i = -1; i <= numInputs; ++i)
        {
            const auto expected = i >= 0 && c.microphones[i] == '1' ? 1 : 0;
            EXPECT_EQ (TYX_hasInputGainControl (i), expected) << c.name << ", input " << i;
            EXPECT_EQ (TYX_hasConstantCurrentControl (i), expected) << c.name << ", input " << i;
            EXPECT_EQ (TYX_hasTEDS (i), expected) << c.name << ", input " << i;
        }

        for (int i = -1; i <= numOutputs; ++i)
        {
            const auto expected = i >= 0 && c.levelOutputs[i] == '1' ? 1 : 0;
            EXPECT_EQ (TYX_hasOutputGainControl (i), expected) << c.name << ", output " << i;
            EXPECT_EQ (TYX_hasOutputLimitControl (i), expected) << c.name << ", output " << i;
        }

        EXPECT_EQ (TYX_hasComboModule (0), c.combo0) << c.name;
        EXPECT_EQ (TYX_hasComboModule (1), c.combo1) << c.name;
        EXPECT_EQ (TYX_hasTModule (0), c.tdm0) << c.name;
        EXPECT_EQ (TYX_hasTModule (1), c.tdm1) << c.name;
        // Slots other than 0 and 1 answer 0 and not an error.
        EXPECT_EQ (TYX_hasComboModule (2), 0) << c.name;
        EXPECT_EQ (TYX_hasTModule (-1), 0) << c.name;
    }
}

TEST (LibraryChannels, ControlsReachTheirChannelAndClampOrRefuseValues)
{
    UnitFolder units;
    auto file = units.add (*makeUnit (ModuleType::sModule, ModuleType::aModule));
    TYX_initialize();

    // Inputs 0, 1 and 4..7 are microphones; 2 and 3 the S module's monitors.
    EXPECT_EQ (TYX_setInputGain (5, 100), TYX_OK);
    EXPECT_EQ (TYX_setInputGain (2, 10), TYX_INVALID_INPUT_CHANNEL);
    EXPECT_EQ (TYX_setInputGain (8, 10), TYX_INVALID_INPUT_CHANNEL);
    // Input gains are refused when they don't fit, as 50 is here while 100 is accepted above.
    // Output gains are clamped to 0..255 further down.
    EXPECT_EQ (TYX_setInputGain (4, 50), TYX_INVALID_VALUE);
    EXPECT_EQ (TYX_setInputGain (2, 50), TYX_INVALID_INPUT_CHANNEL) << "with a unit the input is checked before the value";
    EXPECT_EQ (TYX_setOutputLimitVolts (4, std::nan ("")), TYX_INVALID_OUTPUT_CHANNEL) << "the output before the value";

    // A recognisable start value, to prove that the refused call doesn't write through the
    // pointer.
    double volts = 1.0;
    EXPECT_EQ (TYX_getOutputLimitVolts (4, &volts), TYX_INVALID_OUTPUT_CHANNEL);
    EXPECT_EQ (volts, 1.0) << "a refused output leaves the value alone";
    // The channel is checked before the pointer, so a null pointer with a bad channel still
    // reports the channel.
    EXPECT_EQ (TYX_getOutputLimitVolts (0, nullptr), TYX_INVALID_OUTPUT_CHANNEL);
    EXPECT_EQ (TYX_setConstantCurrentState (4, true), TYX_OK);
    EXPECT_EQ (TYX_setConstantCurrentState (3, true), TYX_INVALID_INPUT_CHANNEL);
    EXPECT_EQ (TYX_setOutputGain (3, 300), TYX_OK);
    EXPECT_EQ (TYX_setOutputGain (0, -4), TYX_OK);
    EXPECT_EQ (TYX_setOutputGain (4, 1), TYX_INVALID_OUTPUT_CHANNEL);

    // Reads the unit's state back from its file, so the checks cover what reached the unit and not
    // what the library remembers.
    auto unit = UnitFolder::read (file);
    ASSERT_TRUE (unit != nullptr);
    EXPECT_EQ (unit->getMicGain (5), 100);
    // Input 6 is never set, so it still has the starting gain that the refused call must have left
    // on input 4.
    EXPECT_EQ (unit->getMicGain (4), unit->getMicGain (6)) << "input 4 kept its gain";
    EXPECT_EQ (unit->getConstantCurrent (4), 1);
    EXPECT_EQ (unit->getAmpGain (3), 255) << "300 is sent as 255";
    EXPECT_EQ (unit->getAmpGain (0), 0) << "-4 is sent as 0";

    // What another program set is what the library reads.
    UnitFolder::change (file, [] (SimulatedUnit& u)
                        {
                            u.setMicGain (1, 10);
                            u.setConstantCurrent (1, 1);
                            u.setAmpGain (2, 77); });

    int value = -1;
    EXPECT_EQ (TYX_getInputGain (1, &value), TYX_OK);
    EXPECT_EQ (value, 10);
    EXPECT_EQ (TYX_getConstantCurrentState (1, &value), TYX_OK);
    EXPECT_EQ (value, 1);
    EXPECT_EQ (TYX_getOutputGain (2, &value), TYX_OK);
    EXPECT_EQ (value, 77);

    value = -1;
    EXPECT_EQ (TYX_getInputGain (3, &value), TYX_INVALID_INPUT_CHANNEL);
    EXPECT_EQ (value, -1) << "a refused channel leaves the value alone";
}

TEST (LibraryChannels, OutputLimitConvertsAtTheFirmwareGate)
{
    // Ends of the 32-bit range in which the unit's raw limit is held; values beyond them must
    // saturate, not wrap round.
    constexpr auto lowest = std::numeric_limits<juce::int32>::min();
    constexpr auto highest = std::numeric_limits<juce::int32>::max();
    const auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        juce::uint8 module;
        bool set;        // set volts, else get
        double volts;    // for a set: the value; for a get: the expected value
        juce::int32 raw; // for a get: the unit's value; for a set: the expected value
        int result;
    };

    // Raw is volts / full scale * 8388607, rounded to nearest with ties to even. For A, with 13.5
    // V full scale, 6.75 V gives 4194303.5 and so 4194304, -1 V gives -621378.3 and so -621378,
    // and 27 V gives 16777214, which is not clamped to full scale. Limits work from firmware
    // 0x4820 on, and 0x481F is still refused. That check precedes the one for NaN, which is why
    // NaN gives two different results.
    const Case cases[] = {
        { "get below the gate", 0x4810, ModuleType::aModule, false, 0.0, 8388607, TYX_REQUEST_FAILED },
        { "set just below the gate", 0x481F, ModuleType::aModule, true, 1.0, SimulatedUnit::defaultOutputLimit, TYX_REQUEST_FAILED },
        { "set NaN below the gate: the gate answers first", 0x481F, ModuleType::aModule, true, std::nan (""), SimulatedUnit::defaultOutputLimit, TYX_REQUEST_FAILED },
        { "get full scale of A", 0x4820, ModuleType::aModule, false, 13.5, 8388607, TYX_OK },
        { "get negative full scale of A", 0x4820, ModuleType::aModule, false, -13.5, -8388607, TYX_OK },
        { "get full scale of L", 0x4830, ModuleType::lModule, false, 22.627416610717773, 8388607, TYX_OK },
        { "set half of A: a tie rounds to even", 0x4820, ModuleType::aModule, true, 6.75, 4194304, TYX_OK },
        { "set full scale of H", 0x4830, ModuleType::hModule, true, 4.242640495300293, 8388607, TYX_OK },
        { "set below zero is sent as computed", 0x4830, ModuleType::aModule, true, -1.0, -621378, TYX_OK },
        { "set beyond full scale is sent as computed", 0x4830, ModuleType::aModule, true, 27.0, 16777214, TYX_OK },
        { "set far beyond 32 bits saturates", 0x4830, ModuleType::aModule, true, 1.0e12, highest, TYX_OK },
        { "set far below 32 bits saturates", 0x4830, ModuleType::aModule, true, -1.0e12, lowest, TYX_OK },
        { "set the largest double saturates", 0x4830, ModuleType::aModule, true, std::numeric_limits<double>::max(), highest, TYX_OK },
        { "set NaN is refused", 0x4830, ModuleType::aModule, true, std::nan (""), SimulatedUnit::defaultOutputLimit, TYX_INVALID_VALUE },
        { "set infinity is refused", 0x4830, ModuleType::aModule, true, infinity, SimulatedUnit::defaultOutputLimit, TYX_INVALID_VALUE },
        { "set minus infinity is refused", 0x4830, ModuleType::aModule, true, -infinity, SimulatedUnit::defaultOutputLimit, TYX_INVALID_VALUE },
    };

    for (const auto& c : cases)
    {
        UnitFolder units;
        auto unit = makeUnit (c.module, 0, c.firmware);

        // For a get, the raw value has to be in the unit before it is written to the folder. For a
        // set, the unit keeps its default, so a refused call shows up as an unchanged value.
        if (! c.set)
            unit->setOutputLimit (1, c.raw);

        auto file = units.add (*unit);
        TYX_initialize();

        char text[64] = {};

        if (c.set)
        {
            EXPECT_EQ (TYX_setOutputLimitVolts (1, c.volts), c.result) << c.name;
            EXPECT_EQ (UnitFolder::read (file)->getOutputLimit (1), c.raw) << c.name;
            // Output 0 belongs to the same module and must keep its default when output 1 is set.
            EXPECT_EQ (UnitFolder::read (file)->getOutputLimit (0), SimulatedUnit::defaultOutputLimit) << c.name << ": output 0";
        }
        else
        {
            // Starts at a value that no case expects. Below the firmware gate a get fails but
            // still writes 0.0, unlike a refused channel, which leaves the caller's value alone.
            double volts = 99.0;
            EXPECT_EQ (TYX_getOutputLimitVolts (1, &volts), c.result) << c.name;
            EXPECT_DOUBLE_EQ (volts, c.volts) << c.name;
        }

        TYX_getErrorString (text, sizeof (text));
        // Only the firmware gate leaves a message. A refused NaN or infinity is reported by its
        // result code alone, with an empty text.
        EXPECT_STREQ (text, c.result == TYX_REQUEST_FAILED ? "Output level limit not supported" : "") << c.name;
    }
}
