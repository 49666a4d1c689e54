// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxModule.h"
#include "device/TyxTModule.h"

#include <gtest/gtest.h>

namespace
{
// Builds a module whose actual type equals its code and whose channels start at 0. The default
// revision 0x4000 is above the point where the A and L modules gain calibration, so the identity
// table can expect it.
std::unique_ptr<TyxModule> build (juce::uint8 code, int slot = 0, juce::uint16 hardwareRevision = 0x4000)
{
    return TyxModule::create (code, slot, code, hardwareRevision, 0, 0);
}

// One module code with what its module must report. The arrays hold the first four inputs and the
// first two outputs, also for a module that has none.
struct IdentityCase
{
    juce::uint8 code;
    juce::uint8 type;
    const char* name;
    int inputs, outputs;
    const char* inputs0to3[4];
    int inputTypes[4];
    const char* outputs0to1[2];
    int outputType;
    // Compared with EXPECT_EQ and no tolerance, so the table has to spell the value out to full
    // double precision.
    double fullScale;
    bool calibration;
    int highestRate;
};

// Codes 8, 10, 12 and 15 have no module of their own and come out as type 0, just like code 0.
// Codes 5, 6 and 11 share the name Tyx-T but each keeps its own type.
const IdentityCase identityCases[] = {
    { 0, 0, "No module", 0, 0, { "IN1", "IN2", "IN3", "IN4" }, { -1, -1, -1, -1 }, { "OUT1", "OUT2" }, -1, 1.0, false, 192000 },
    { 1, 1, "Tyx-A", 4, 2, { "MIC1", "MIC2", "MIC3", "MIC4" }, { 0, 0, 0, 0 }, { "AMP1", "AMP2" }, 7, 13.5, true, 192000 },
    { 2, 2, "Tyx-S", 4, 2, { "MIC1", "MIC2", "VMON", "IMON" }, { 0, 0, 2, 3 }, { "SPKR", "AMP1" }, 7, 13.5, true, 192000 },
    { 3, 3, "Tyx-MB", 10, 10, { "MB1", "MB2", "MB3", "MB4" }, { 1, 1, 1, 1 }, { "MB1", "MB2" }, 8, 1.0, false, 48000 },
    { 4, 4, "Tyx-L", 4, 2, { "MIC1", "MIC2", "MIC3", "MIC4" }, { 0, 0, 0, 0 }, { "LINE1", "LINE2" }, 10, 22.627416610717773, true, 192000 },
    { 5, 5, "Tyx-T", 10, 10, { "TDM IN1", "TDM IN2", "TDM IN3", "TDM IN4" }, { 4, 4, 4, 4 }, { "TDM OUT1", "TDM OUT2" }, 9, 1.0, false, 48000 },
    { 6, 6, "Tyx-T", 10, 10, { "TDM IN1", "TDM IN2", "TDM IN3", "TDM IN4" }, { 4, 4, 4, 4 }, { "TDM OUT1", "TDM OUT2" }, 9, 1.0, false, 48000 },
    { 7, 7, "Tyx-C", 4, 2, { "IN1", "IN2", "IN3", "IN4" }, { 0, 0, 0, 0 }, { "OUT1", "OUT2" }, 10, 1.0, true, 192000 },
    { 8, 0, "No module", 0, 0, { "IN1", "IN2", "IN3", "IN4" }, { -1, -1, -1, -1 }, { "OUT1", "OUT2" }, -1, 1.0, false, 192000 },
    { 9, 9, "Tyx-H", 4, 2, { "MIC1", "MIC2", "VMON", "IMON" }, { 0, 0, 5, 6 }, { "LEFT", "RIGHT" }, 11, 4.242640495300293, true, 192000 },
    { 10, 0, "No module", 0, 0, { "IN1", "IN2", "IN3", "IN4" }, { -1, -1, -1, -1 }, { "OUT1", "OUT2" }, -1, 1.0, false, 192000 },
    { 11, 11, "Tyx-T", 10, 10, { "TDM IN1", "TDM IN2", "TDM IN3", "TDM IN4" }, { 4, 4, 4, 4 }, { "TDM OUT1", "TDM OUT2" }, 9, 1.0, false, 48000 },
    { 12, 0, "No module", 0, 0, { "IN1", "IN2", "IN3", "IN4" }, { -1, -1, -1, -1 }, { "OUT1", "OUT2" }, -1, 1.0, false, 192000 },
    { 15, 0, "No module", 0, 0, { "IN1", "IN2", "IN3", "IN4" }, { -1, -1, -1, -1 }, { "OUT1", "OUT2" }, -1, 1.0, false, 192000 },
};
} // namespace

TEST (TyxModule, EachCodeBuildsItsModule)
{
    for (const auto& c : identityCases)
    {
        SCOPED_TRACE ("module code " + std::to_string (c.code));
        auto module = build (c.code);

        EXPECT_EQ (module->getType(), c.type);
        EXPECT_EQ (module->getName(), juce::String (c.name));
        EXPECT_EQ (module->numInputs, c.inputs);
        EXPECT_EQ (module->numOutputs, c.outputs);
        // Code 6 is expected to keep 6, while code 8, whose expected type is 0, must lose the 8
        // that build passed as the actual type.
        EXPECT_EQ (module->actualType, c.type == 0 ? 0 : c.code) << "a plain module keeps actual type 0";

        // The loop runs to 4 whatever numInputs says. A module without inputs must therefore still
        // answer for indexes past its count, with "IN1" and type -1 for input 0.
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (module->getInputName (i), juce::String (c.inputs0to3[i])) << "input " << i;
            EXPECT_EQ (module->getInputType (i), c.inputTypes[i]) << "input " << i;
        }

        // Two outputs are asked for even when numOutputs is 0, and then the expected type is -1
        // and the full scale 1.0.
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (module->getOutputName (i), juce::String (c.outputs0to1[i])) << "output " << i;
            EXPECT_EQ (module->getOutputType (i), c.outputType) << "output " << i;
            EXPECT_EQ (module->getOutputFullScale (i), c.fullScale) << "output " << i;
        }

        EXPECT_EQ (module->supportsCalibration(), c.calibration);
        EXPECT_EQ (module->getHighestSampleRate(), c.highestRate);
    }
}

TEST (TyxModule, LabelsCountPastNine)
{
    // Indexes count from 0 and labels from 1, so index 9 gives a label ending in 10.
    EXPECT_EQ (build (5)->getOutputName (9), "TDM OUT10");
    EXPECT_EQ (build (3)->getInputName (9), "MB10");
    // Index 5 lies past the two outputs of this module and must still give a label.
    EXPECT_EQ (build (2)->getOutputName (5), "AMP1") << "the second speaker output label ignores the index";
}

TEST (TyxModule, CalibrationOfAAndLFollowsTheHardwareRevision)
{
    struct Case
    {
        juce::uint8 code;
        juce::uint16 revision;
        bool expected;
    };

    // Codes 1 and 4 change their answer between revision 0x2000 and 0x3000, while codes 2 and 9
    // offer calibration even at revision 0.
    const Case cases[] = { { 1, 0x0000, false }, { 1, 0x2000, false }, { 1, 0x3000, true }, { 1, 0x4000, true }, { 4, 0x2000, false }, { 4, 0x3000, true }, { 2, 0x0000, true }, { 9, 0x0000, true } };

    for (const auto& c : cases)
        EXPECT_EQ (build (c.code, 0, c.revision)->supportsCalibration(), c.expected)
            << "code " << (int) c.code << " revision " << std::hex << c.revision;
}

TEST (TyxModule, OnlyTheTModuleOffersAClockPerSlot)
{
    for (int slot = 0; slot < 2; ++slot)
    {
        // Code 11 in slot 0 must offer clock 3 and in slot 1 clock 4, both under the same name.
        auto sources = build (11, slot)->getSupportedClockSources();
        // An assertion, because the lines below read element 0.
        ASSERT_EQ (sources.size(), 1) << "slot " << slot;
        EXPECT_EQ (sources[0].id, slot == 0 ? 3 : 4) << "slot " << slot;
        EXPECT_EQ (sources[0].name, "TDM");
    }

    // Slot 1 is used here so that a source that depends on the slot number would show up as well.
    for (juce::uint8 code : { 0, 1, 2, 3, 4, 7, 9 })
        EXPECT_TRUE (build (code, 1)->getSupportedClockSources().isEmpty()) << "code " << (int) code;
}

TEST (TyxModule, CreatePlacesTheModuleInTheNumbering)
{
    // The arguments are code, slot, actual type, hardware revision, first input and first output.
    // The two tens are equal, so a swap of inputs and outputs would first show in the second
    // example with its 4 and 2.
    auto module = TyxModule::create (9, 1, 9, 0x4000, 10, 10);
    EXPECT_EQ (module->slot, 1);
    EXPECT_EQ (module->firstInput, 10);
    EXPECT_EQ (module->firstOutput, 10);
    EXPECT_EQ (module->hardwareRevision, 0x4000);

    // A plain module drops the actual type the unit reported but keeps its place.
    auto plain = TyxModule::create (8, 1, 8, 0x4000, 4, 2);
    EXPECT_EQ (plain->actualType, 0);
    EXPECT_EQ (plain->firstInput, 4);
    EXPECT_EQ (plain->firstOutput, 2);
}

TEST (ActualModuleType, NamesTheCodesOfTheSettingsPage)
{
    // The position in the array is the actual type. Codes 8, 10 and 12 have names here although
    // TyxModule::create builds a plain module for them.
    const char* names[] = { "No module", "Tyx-Av2 module", "Tyx-S module", "Tyx-M module", "Tyx-L module",
                            "Tyx-T module", "Tyx-Tv2 module", "Tyx-C module", "Tyx-Av3 module", "Tyx-H module",
                            "Tyx-B module", "Tyx-Tv3 module", "Tyx-Sv2 module", "Tyx-Lv2 module" };

    for (int code = 0; code < 14; ++code)
        EXPECT_EQ (ActualModuleType::getName ((juce::uint8) code), juce::String (names[code])) << "code " << code;

    // 14 is the first code past the table and gives an empty text.
    EXPECT_TRUE (ActualModuleType::getName (14).isEmpty());
}
