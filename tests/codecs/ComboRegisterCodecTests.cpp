// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/codecs/ComboRegisterCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Codec = ComboRegisterCodec;

juce::String hex (int word)
{
    return "0x" + juce::String::toHexString (word).paddedLeft ('0', 4);
}

// Full scale over 4000 steps, for ranges 0 to 3.
const double perStep[] = { 0.00025 / 4000.0, 0.00125 / 4000.0, 0.25 / 4000.0, 1.25 / 4000.0 };
constexpr auto infinity = std::numeric_limits<double>::infinity();
} // namespace

//==============================================================================
// The register model's form. Register 4: bit 15 the 5 V supply; with the variable
// supply on, bit 14 and its target limited to 600..5000 in bits 12-0, else both 0.
TEST (ComboRegisterCodec, ModelWritesTheSuppliesWithTheTargetInItsLimits)
{
    struct Case
    {
        bool dc5V, variable;
        int millivolts;
        juce::uint16 word;
    };

    const Case cases[] = {
        { false, true, 300, 0x4258 },   // 600, the lower limit
        { false, true, -5, 0x4258 },    //
        { false, true, 600, 0x4258 },   //
        { false, true, 5000, 0x5388 },  // the upper limit
        { false, true, 5200, 0x5388 },  //
        { true, true, 3300, 0xCCE4 },   //
        { true, false, 3300, 0x8000 },  // the target only while the supply is on
        { false, false, 5000, 0x0000 }, //
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (Codec::encodeDCPower ({ c.dc5V, c.variable, c.millivolts })), hex (c.word)) << c.millivolts;

    struct Reading
    {
        juce::uint16 word;
        bool dc5V, variable;
        int millivolts;
    };

    // Bit 13 is ignored; the target is read as it stands.
    const Reading readings[] = {
        { 0xCCE4, true, true, 3300 },
        { 0x8000, true, false, 0 },
        { 0x3FFF, false, false, 0x1FFF },
        { 0x7FFF, false, true, 0x1FFF },
        { 0xFFFF, true, true, 0x1FFF },
    };

    for (const auto& r : readings)
    {
        const auto power = Codec::decodeDCPower (r.word);
        EXPECT_EQ (power.dc5V, r.dc5V) << hex (r.word);
        EXPECT_EQ (power.variableDC, r.variable) << hex (r.word);
        EXPECT_EQ (power.targetMillivolts, r.millivolts) << hex (r.word);
    }
}

// Register 6: the range limited to 0..3 in bits 14-12, the threshold in steps of that
// range rounded to the nearest (halves to even) and at most 4080 in bits 11-0.
TEST (ComboRegisterCodec, ModelWritesTheThresholdRoundedInItsRange)
{
    struct Case
    {
        int range;
        double amperes;
        juce::uint16 word;
    };

    const Case cases[] = {
        { 2, 0.1, 0x2640 },               // 1600 steps
        { 0, 0.0001, 0x0640 },            // 1600 steps
        { 0, 1.0, 0x0FF0 },               // 4080 at most
        { 0, 4095 * perStep[0], 0x0FF0 }, //
        { 3, 4080 * perStep[3], 0x3FF0 }, //
        { 2, 2.5 * perStep[2], 0x2002 },  // a half: to even
        { 2, 3.5 * perStep[2], 0x2004 },  //
        { 2, 1.4 * perStep[2], 0x2001 },  //
        { 1, 0.0, 0x1000 },               //
        { 0, -1.0, 0x0000 },              // no lower threshold than 0
        { 0, std::nan (""), 0x0000 },     //
        { 3, infinity, 0x3FF0 },          //
        { 9, 0.1, 0x3140 },               // range 3: 320 steps
        { -1, 0.0001, 0x0640 },           // range 0
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (Codec::encodeThreshold (c.range, c.amperes)), hex (c.word)) << c.range << ": " << c.amperes << " A";

    for (int range = 0; range < 4; ++range)
    {
        EXPECT_EQ (Codec::amperesPerStep (range), perStep[range]) << range;
        EXPECT_EQ (Codec::maxThresholdAmperes (range), 4080 * perStep[range]) << range;
    }

    EXPECT_EQ (Codec::amperesPerStep (-1), perStep[0]);
    EXPECT_EQ (Codec::amperesPerStep (9), perStep[3]);

    // Read back: bits 14-12 (limited by the model when it picks the range), bits 11-0.
    EXPECT_EQ (Codec::currentRange.get (0x3FF0), 3);
    EXPECT_EQ (Codec::thresholdSteps.get (0x3FF0), 4080);
    EXPECT_EQ (Codec::currentRange.get (0xF000), 7);
    EXPECT_DOUBLE_EQ (Codec::thresholdSteps.get (0x3FF0) * Codec::amperesPerStep (3), 1.275);
}

// Register 3: the output byte in the high half, the low half 0, kept to 16 bits.
TEST (ComboRegisterCodec, ModelWritesTheOutputByteInTheHighHalf)
{
    const std::pair<int, juce::uint16> cases[] = { { 0x8F, 0x8F00 }, { 0xFE, 0xFE00 }, { 0x00, 0x0000 }, { 0xFF, 0xFF00 }, { 0x1FF, 0xFF00 } };

    for (auto [outputs, word] : cases)
        EXPECT_EQ (hex (Codec::encodeAuxOutputs (outputs)), hex (word)) << hex (outputs);
}

//==============================================================================
// What both read: the AUX bytes, the serial number, the measured voltage and current,
// the over-current flag (bit 15, but not 0xFFFF, a read of nothing) and the sensors
// (all bits of a field set: no reading; temperature in steps of 0.0625 degrees).
TEST (ComboRegisterCodec, ReadingsComeFromTheirFields)
{
    EXPECT_EQ (Codec::auxOutputs.get (0x12AB), 0x12);
    EXPECT_EQ (Codec::auxInputs.get (0x12AB), 0xAB);
    EXPECT_EQ (Codec::serialNumber (0x0001, 0xA2B3), 0x0001A2B3u);
    EXPECT_EQ (Codec::serialNumber (0xFFFF, 0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ (Codec::measuredMillivolts.get (0xFFFF), 0x1FFF);
    EXPECT_EQ (Codec::currentSteps.get (0x8640), 1600);
    EXPECT_DOUBLE_EQ (Codec::currentSteps.get (0x0640) * Codec::amperesPerStep (2), 0.1);

    const std::pair<juce::uint16, bool> flags[] = { { 0x8010, true }, { 0x8000, true }, { 0xFFFE, true }, { 0xFFFF, false }, { 0x7FFF, false } };

    for (auto [word, over] : flags)
        EXPECT_EQ (Codec::isOverCurrent (word), over) << hex (word);

    struct Sensor
    {
        RegisterField field;
        juce::uint16 word;
        bool reading;
        int value;
    };

    const Sensor sensors[] = {
        { Codec::pressureHectopascal, 0x03F7, true, 1015 },
        { Codec::pressureHectopascal, 0x07FF, false, 0x7FF },
        { Codec::pressureHectopascal, 0xF7FF, false, 0x7FF },
        { Codec::temperatureSteps, 0x0190, true, 400 },
        { Codec::temperatureSteps, 0x03FF, false, 0x3FF },
        { Codec::humidityPercent, 0x002D, true, 45 },
        { Codec::humidityPercent, 0x007F, false, 0x7F },
    };

    for (const auto& s : sensors)
    {
        EXPECT_EQ (Codec::hasReading (s.field, s.word), s.reading) << hex (s.word);
        EXPECT_EQ (s.field.get (s.word), s.value) << hex (s.word);
    }

    EXPECT_EQ (400 * Codec::degreesPerTemperatureStep, 25.0);
}

//==============================================================================
// The library's form: each set changes one field of the register as read and keeps
// the rest; the range code is bits 15-12 as given, the target limited to 600..5000.
TEST (ComboRegisterCodec, LibraryChangesOneFieldAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        RegisterField field;
        juce::uint16 word;
        int value;
        juce::uint16 written;
    };

    const Case cases[] = {
        { "AUX outputs keep the inputs", Codec::auxOutputs, 0x00AB, 0x1CD, 0xCDAB },
        { "5 V on", Codec::dc5VEnabled, 0x0000, 1, 0x8000 },
        { "5 V takes bit 0 of 2", Codec::dc5VEnabled, 0xFFFF, 2, 0x7FFF },
        { "variable supply on", Codec::variableDCEnabled, 0x1234, 1, 0x5234 },
        { "range code 9", Codec::rangeCode, 0x0FFF, 9, 0x9FFF },
        { "range code 16 and 0xF000", Codec::rangeCode, 0xFFFF, 16, 0x0FFF },
        { "threshold keeps the range", Codec::thresholdSteps, 0xF123, 1600, 0xF640 },
        { "target keeps bits 15-13", Codec::targetMillivolts, 0xE000, Codec::limitTargetMillivolts (100), 0xE258 },
        { "target at most 5000", Codec::targetMillivolts, 0xFFFF, Codec::limitTargetMillivolts (9000), 0xF388 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (c.field.with (c.word, c.value)), hex (c.written)) << c.name;

    EXPECT_EQ (Codec::rangeCode.get (0xF000), 15);

    // The flag reads as it stands in the word.
    EXPECT_EQ (0x8123 & Codec::overCurrentFlag.mask(), 32768);
    EXPECT_EQ (0x7FFF & Codec::overCurrentFlag.mask(), 0);
}

// Amperes per step by the range code in bits 15-12 (0 for codes 4 to 15); the
// threshold truncated toward zero, within 0..4080.
TEST (ComboRegisterCodec, LibraryTruncatesTheThresholdInTheCodesRange)
{
    const std::pair<juce::uint16, double> codes[] = {
        { 0x0000, perStep[0] },
        { 0x1FFF, perStep[1] },
        { 0x2000, perStep[2] },
        { 0x3FFF, perStep[3] },
        { 0x4000, 0.0 },
        { 0xF000, 0.0 },
    };

    for (auto [word, amperes] : codes)
        EXPECT_EQ (Codec::amperesPerStepOfCode (word), amperes) << hex (word);

    struct Case
    {
        double amperes, amperesPerStep;
        int steps;
    };

    const Case cases[] = {
        { 0.1, perStep[2], 1600 },
        { 1.0, perStep[2], 4080 },
        { 1.9 * perStep[2], perStep[2], 1 }, // truncated, where the model rounds to 2
        { 4079.9 * perStep[0], perStep[0], 4079 },
        { 0.0, perStep[0], 0 },
        { -1.0, perStep[0], 0 },
        { infinity, perStep[0], 4080 },
        { -infinity, perStep[0], 0 },
        { 1.0, 0.0, 4080 }, // a code without a range
        { 0.0, 0.0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Codec::truncatedThresholdSteps (c.amperes, c.amperesPerStep), c.steps) << c.amperes << " A";

    EXPECT_EQ (Codec::roundedThresholdSteps (1.9 * perStep[2], perStep[2]), 2);
}
