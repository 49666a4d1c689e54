// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/MeterComponent.h"

#include <gtest/gtest.h>

namespace
{
// Peaks are fractions of 2^31, so 2^30 is one half: 4.375 V on an 8.75 V input, or -6.02 dBFS.
constexpr juce::int32 halfScalePeak = 1 << 30;
// Mean squares are fractions of 2^63, so 2^62 is one half, the mean square of a full-scale sine.
// Its root is 0.7071, which gives 6.187 V of 8.75 V.
constexpr juce::int64 halfFullSquare = juce::int64 (1) << 62;

/** One meter with its readout label, as a strip holds them, showing on the desktop:
    a meter draws and sets its readout only while it shows. */
struct Meter
{
    // The meter gets a pointer to the readout and writes its text there, so the tests read results
    // from the label rather than from the meter.
    Meter (float fullScale, float maximum, int channelType, int unit, bool peak)
        : meter (&readout, fullScale, maximum, channelType, unit)
    {
        strip.addAndMakeVisible (readout);
        strip.addAndMakeVisible (meter);
        // The meter keeps 18 pixels free on either side of its bar, so a width of 336 gives a bar
        // of 300 pixels. The pixel numbers in the tests below rest on this.
        strip.setBounds (0, 0, 336, 40);
        readout.setBounds (236, 0, 100, 20);
        meter.setBounds (0, 20, 336, 20);
        // Being visible is not enough to count as showing: the topmost parent also needs a native
        // window. Without this line the readouts would stay empty.
        strip.addToDesktop (0);
        strip.setVisible (true);

        meter.setUnit (unit);
        meter.setPeakMode (peak);
        meter.lookAndFeelChanged();
    }

    // The order of the members matters. The readout is built before the meter that points to it,
    // and is destroyed after it.
    juce::Component strip;
    juce::Label readout;
    MeterComponent meter;
};
} // namespace

TEST (MeterComponent, rangeFollowsUnitModeAndGroup)
{
    struct Case
    {
        const char* name;
        // The full scale is what a raw reading of 1.0 stands for and sets the conversion; the
        // maximum is the largest value expected and sets the top of the scale. They differ where
        // an input cannot use its whole range.
        float fullScale, maximum;
        int type, unit;
        bool peak;
        float bottom, top;
        int decimals;
    };
    // Tops are rounded up to a multiple of 5. For a microphone, 8.75 V is 21.06 dBu, so the scale
    // ends at 25, and 18.84 dBV, so it ends at 20. The speaker voltage reaches 8.75 of 17.5 V: 50
    // %, or -6.02 dBFS, which rounds up to -5. RMS mode adds 3 dB to dBFS, so its top goes from 0
    // to 5. An unknown unit gives an empty range.
    const Case cases[] = {
        { "mic V", 8.75f, 8.75f, 0, MeterUnit::volts, true, 0, 10, 3 },
        { "mic dBFS peak", 8.75f, 8.75f, 0, MeterUnit::dBFS, true, -60, 0, 2 },
        { "mic dBFS rms", 8.75f, 8.75f, 0, MeterUnit::dBFS, false, -60, 5, 2 },
        { "mic dBu", 8.75f, 8.75f, 0, MeterUnit::dBu, true, -60, 25, 2 },
        { "mic dBV", 8.75f, 8.75f, 0, MeterUnit::dBV, false, -60, 20, 2 },
        { "speaker vmon %", 17.5f, 8.75f, 2, MeterUnit::percent, true, 0, 50, 2 },
        { "speaker vmon dBFS peak", 17.5f, 8.75f, 2, MeterUnit::dBFS, true, -60, -5, 2 },
        { "speaker imon mA", 8.75f, 2.0f, 3, MeterUnit::milliamps, true, 0, 2000, 0 },
        { "speaker imon dBA", 8.75f, 2.0f, 3, MeterUnit::dBA, true, -60, 10, 2 },
        { "headphone imon mA", 0.177f, 0.18f, 6, MeterUnit::milliamps, false, 0, 180, 0 },
        { "tdm %", 1.0f, 1.0f, 4, MeterUnit::percent, true, 0, 100, 2 },
        { "unknown unit", 1.0f, 1.0f, 4, 9, true, 0, 0, 2 },
    };

    for (const auto& c : cases)
    {
        Meter m (c.fullScale, c.maximum, c.type, c.unit, c.peak);
        EXPECT_FLOAT_EQ (m.meter.getBottom(), c.bottom) << c.name;
        EXPECT_FLOAT_EQ (m.meter.getTop(), c.top) << c.name;
        EXPECT_EQ (m.meter.getDecimals(), c.decimals) << c.name;
    }
}

TEST (MeterComponent, readoutConvertsTheCurrentModesReading)
{
    struct Case
    {
        const char* name;
        float fullScale;
        int unit;
        bool peak;
        juce::int32 peakReading;
        juce::int64 meanSquare;
        const char* readout;
    };
    // An empty readout means a reading below the bottom of the scale. Zero converts to -144 dBFS,
    // under the bottom of -60, so no text is shown, while zero volts is the bottom itself and
    // still reads 0.000 V. Negative raw readings are below the scale in volts too.
    const Case cases[] = {
        { "half-scale peak in V", 8.75f, MeterUnit::volts, true, halfScalePeak, 0, "4.375 V" },
        { "half-scale peak in dBFS", 8.75f, MeterUnit::dBFS, true, halfScalePeak, 0, "-6.02 dBFS" },
        { "full-scale sine in dBFS", 8.75f, MeterUnit::dBFS, false, 0, halfFullSquare, "-0.01 dBFS" },
        { "full-scale sine in V", 8.75f, MeterUnit::volts, false, 0, halfFullSquare, "6.187 V" },
        { "rms mode ignores the peak", 8.75f, MeterUnit::volts, false, halfScalePeak, 0, "0.000 V" },
        { "zero in dBFS is below the scale", 8.75f, MeterUnit::dBFS, true, 0, 0, "" },
        { "zero in V is the bottom", 8.75f, MeterUnit::volts, true, 0, 0, "0.000 V" },
        { "half-scale current in mA", 8.75f, MeterUnit::milliamps, true, halfScalePeak, 0, "4375 mA" },
        { "half-scale digital in %", 1.0f, MeterUnit::percent, true, halfScalePeak, 0, "50.00 %" },
        { "half-scale in dBu", 8.75f, MeterUnit::dBu, true, halfScalePeak, 0, "15.04 dBu" },
        { "negative mean square", 8.75f, MeterUnit::volts, false, 0, -5, "" },
        { "negative peak", 8.75f, MeterUnit::volts, true, -halfScalePeak, 0, "" },
    };

    for (const auto& c : cases)
    {
        Meter m (c.fullScale, c.fullScale, 0, c.unit, c.peak);
        m.meter.setValue (c.peakReading, c.meanSquare);
        EXPECT_EQ (m.readout.getText(), juce::String (c.readout)) << c.name;
    }
}

TEST (MeterComponent, conversionTable)
{
    MeterComponent::PeakAdapter peak;
    MeterComponent::RMSAdapter rms;
    // A scale other than 1 shows which units use it: volts, amperes and the decibels based on them
    // multiply by it (0.25 * 2 is 500 mA), while percent and dBFS take the bare fraction (0.25 is
    // 25 %).
    peak.scale = rms.scale = 2.0f;
    // A value no conversion in the table yields, so that the last case can tell that an unknown
    // unit returns the stored value unchanged.
    peak.value = rms.value = 7.0f;

    struct Case
    {
        int unit;
        float x, peak, rms;
    };
    // Decibels have a floor of -144, which also keeps the logarithm of zero out of the result. The
    // RMS adapter adds its 3 dB in dBFS alone, and after the clamp: 1.0e-9 would be -180, becomes
    // -144 and ends as -141. For dBu the reference is 0.7746 V, here 0.3873 * 2.
    const Case cases[] = {
        { MeterUnit::volts, 0.5f, 1.0f, 1.0f },
        { MeterUnit::dBV, 0.5f, 0.0f, 0.0f },
        { MeterUnit::dBV, 0.0f, -144.0f, -144.0f },
        { MeterUnit::dBu, 0.3873f, 0.0f, 0.0f },
        { MeterUnit::milliamps, 0.25f, 500.0f, 500.0f },
        { MeterUnit::dBA, 0.05f, -20.0f, -20.0f },
        { MeterUnit::percent, 0.25f, 25.0f, 25.0f },
        { MeterUnit::dBFS, 1.0f, 0.0f, 3.0f },
        { MeterUnit::dBFS, 1.0e-9f, -144.0f, -141.0f }, // clamped, then the RMS offset
        { MeterUnit::dBFS, 0.0f, -144.0f, -141.0f },
        { 7, 0.5f, 7.0f, 7.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (peak.convert (c.unit, c.x), c.peak, 1.0e-3f) << "unit " << c.unit << " x " << c.x;
        EXPECT_NEAR (rms.convert (c.unit, c.x), c.rms, 1.0e-3f) << "unit " << c.unit << " x " << c.x;
    }
}

TEST (MeterComponent, readoutRoundsAtEveryPrecision)
{
    struct Case
    {
        float value;
        int decimals, unit;
        const char* text;
    };
    // 2.5 and 3.5 are exact in binary, so they are true ties. A small negative value that rounds
    // to zero must lose its minus sign too, as -0.3 and -0.004 do.
    const Case cases[] = {
        { 2.5f, 0, MeterUnit::milliamps, "2 mA" }, // ties to even
        { 3.5f, 0, MeterUnit::milliamps, "4 mA" },
        { 1999.7f, 0, MeterUnit::milliamps, "2000 mA" },
        { -0.3f, 0, MeterUnit::milliamps, "0 mA" },
        { 1.2346f, 3, MeterUnit::volts, "1.235 V" },
        { 0.0004f, 3, MeterUnit::volts, "0.000 V" },
        { -23.496f, 2, MeterUnit::dBFS, "-23.50 dBFS" },
        { -0.004f, 2, MeterUnit::dBFS, "0.00 dBFS" },
        { 99.999f, 2, MeterUnit::percent, "100.00 %" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MeterComponent::formatReadout (c.value, c.decimals, c.unit), juce::String (c.text)) << c.text;
}

TEST (MeterComponent, ticksSpreadOverTheBar)
{
    struct Case
    {
        const char* name;
        float fullScale;
        int unit, width;
        std::vector<std::pair<const char*, float>> ticks;
        float meterMaximum = 0.0f; // the full scale when not given
    };
    // Positions are pixels from the left end of the bar, not of the component. Line out ends at 25
    // V, so 300 pixels give 12 per volt and the mark 10 lies at 120. The end of the scale gets a
    // mark even when it is no multiple of the step, as 25 is here with a step of 10. A width of 90
    // leaves a bar of 54 pixels, which gets no marks.
    const Case cases[] = {
        { "line out V, 300 px", 22.627417f, MeterUnit::volts, 336, { { "0", 0 }, { "10", 120 }, { "20", 240 }, { "25", 300 } } },
        { "mic dBFS, 300 px", 8.75f, MeterUnit::dBFS, 336, { { "-60", 0 }, { "-50", 50 }, { "-40", 100 }, { "-30", 150 }, { "-20", 200 }, { "-10", 250 }, { "0", 300 } } },
        { "mic V, 130 px", 8.75f, MeterUnit::volts, 166, { { "0", 0 }, { "5", 65 }, { "10", 130 } } },
        { "too narrow", 8.75f, MeterUnit::volts, 90, {} },
        // 175 would touch the end mark's 180: it is left out, the end mark stays.
        { "headphone IMON mA, 520 px", 0.177f, MeterUnit::milliamps, 556, { { "0", 0 }, { "25", 72.22f }, { "50", 144.44f }, { "75", 216.67f }, { "100", 288.89f }, { "125", 361.11f }, { "150", 433.33f }, { "180", 520 } }, 0.18f },
    };

    for (const auto& c : cases)
    {
        juce::Label readout;
        // This meter has no parent and no window: unlike the readout, the ticks must be there
        // without the meter showing.
        MeterComponent meter (&readout, c.fullScale, c.meterMaximum > 0.0f ? c.meterMaximum : c.fullScale, 10, c.unit);
        meter.setPeakMode (true);
        meter.setUnit (c.unit);
        meter.setSize (c.width, 20);

        const auto& ticks = meter.getTicks();
        // The loop below indexes the expected ticks by the meter's own count, so a different count
        // has to stop the test here.
        ASSERT_EQ (ticks.size(), static_cast<int> (c.ticks.size())) << c.name;

        for (int i = 0; i < ticks.size(); ++i)
        {
            EXPECT_EQ (ticks[i].label, juce::String (c.ticks[(size_t) i].first)) << c.name << " tick " << i;
            EXPECT_NEAR (ticks[i].position, c.ticks[(size_t) i].second, 0.01f) << c.name << " tick " << i;
        }
    }

    // Tick values may carry the rounding error of binary sums, such as 0.1 + 0.2, and a negative
    // zero; neither may reach the label.
    EXPECT_EQ (MeterComponent::formatTickLabel (0.30000000000000004), "0.3");
    EXPECT_EQ (MeterComponent::formatTickLabel (-0.0), "0");
    EXPECT_EQ (MeterComponent::formatTickLabel (2000.0), "2000");
}

TEST (MeterComponent, paintsTheBarUpToTheReading)
{
    Meter m (8.75f, 8.75f, 0, MeterUnit::volts, true);
    m.meter.setValue (halfScalePeak, 0); // 4.375 V of 10: 131 of 300 pixels

    const auto image = m.meter.createComponentSnapshot (m.meter.getLocalBounds(), true, 1.0f);
    const auto y = 10;

    // The bar area starts at x = 18, so x = 10 lies in the block beside it. The reading ends at
    // about 18 + 131 = 149, which puts x = 100 inside the bar and x = 250 beyond it.
    EXPECT_NE (image.getPixelAt (10, y).getARGB(), 0xff000000u) << "block left of the bar";
    EXPECT_NE (image.getPixelAt (100, y).getARGB(), 0xff000000u) << "inside the bar";
    EXPECT_EQ (image.getPixelAt (250, 3).getARGB(), 0xff000000u) << "past the reading";
    EXPECT_EQ (image.getPixelAt (250, 1), juce::Colour (0xff606060)) << "outline";

    // Analog inputs draw in the input colours: orange, red above green and blue.
    const auto bar = image.getPixelAt (100, y);
    EXPECT_GT (bar.getRed(), bar.getBlue());

    // Below the scale nothing is drawn.
    m.meter.setValue (-5, 0);
    // The block at the left must go dark together with the bar, so a reading below the scale
    // differs from one at the bottom.
    const auto empty = m.meter.createComponentSnapshot (m.meter.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (empty.getPixelAt (10, y).getARGB(), 0xff000000u);
    EXPECT_EQ (empty.getPixelAt (100, 3).getARGB(), 0xff000000u);
}

TEST (MeterComponent, unitChangeRedrawsFromTheLastReadings)
{
    Meter m (8.75f, 8.75f, 0, MeterUnit::volts, true);
    m.meter.setValue (halfScalePeak, halfFullSquare);
    EXPECT_EQ (m.readout.getText(), "4.375 V");

    // No new reading follows: the meter keeps both raw values and converts them again when the
    // unit or the mode changes. The mean square given above first shows after the switch to RMS
    // mode.
    m.meter.setUnit (MeterUnit::dBFS);
    EXPECT_EQ (m.readout.getText(), "-6.02 dBFS");

    m.meter.setPeakMode (false);
    EXPECT_EQ (m.readout.getText(), "-0.01 dBFS");
    EXPECT_FLOAT_EQ (m.meter.getTop(), 5.0f);

    EXPECT_EQ (m.readout.findColour (juce::Label::backgroundColourId).getARGB(), 0xff000000u);
    EXPECT_EQ (m.readout.findColour (juce::Label::outlineColourId), juce::Colour (0xff606060));
}

TEST (MeterComponent, collapsedMeterHidesItsScale)
{
    Meter m (8.75f, 8.75f, 0, MeterUnit::volts, true);
    // With the scale the bar is inset by 4 pixels above and below, without it by 3: heights of 20
    // and 10 leave 12 and 4.
    EXPECT_EQ (m.meter.getBarArea(), juce::Rectangle<int> (18, 4, 300, 12));
    m.meter.setShowScale (false);
    m.meter.setSize (336, 10);
    EXPECT_EQ (m.meter.getBarArea(), juce::Rectangle<int> (18, 3, 300, 4));
    m.meter.setSize (20, 4);
    // The margins exceed this size (20 - 36 and 4 - 6), so width and height stop at zero instead
    // of going negative.
    EXPECT_EQ (m.meter.getBarArea(), juce::Rectangle<int> (18, 3, 0, 0));
}

TEST (MeterComponent, meterNobodySeesShowsItsReadingOnceShownAgain)
{
    constexpr juce::int32 quarterScalePeak = 1 << 29;
    Meter m (8.75f, 8.75f, 0, MeterUnit::volts, true);
    m.meter.setValue (halfScalePeak, 0);
    ASSERT_EQ (m.readout.getText(), "4.375 V");

    // Another tab, or a hidden window: the reading is kept, nothing is formatted.
    m.strip.setVisible (false);
    m.meter.setValue (quarterScalePeak, 0);
    // The value follows at once, a quarter of 8.75 V, although the label still holds the old text.
    EXPECT_FLOAT_EQ (m.meter.getValue(), 2.1875f);
    EXPECT_EQ (m.readout.getText(), "4.375 V");

    // A unit change meanwhile shows too, at the first reading after showing, even an
    // unchanged one.
    m.meter.setUnit (MeterUnit::dBFS);
    EXPECT_EQ (m.readout.getText(), "4.375 V");
    m.strip.setVisible (true);
    // The raw reading equals the last one, so comparing readings alone would not be enough to
    // decide that the label is up to date.
    m.meter.setValue (quarterScalePeak, 0);
    EXPECT_EQ (m.readout.getText(), "-12.04 dBFS");

    // A collapsed strip hides its readout but not its bar.
    m.readout.setVisible (false);
    // The meter itself shows here while its label does not, so the label's visibility counts
    // separately. The same reading, given again once the label is back, must bring the text up to
    // date.
    m.meter.setValue (halfScalePeak, 0);
    EXPECT_EQ (m.readout.getText(), "-12.04 dBFS");
    m.readout.setVisible (true);
    m.meter.setValue (halfScalePeak, 0);
    EXPECT_EQ (m.readout.getText(), "-6.02 dBFS");
}

TEST (MeterComponent, readingRedrawsOnlyWhatChanged)
{
    // Volts on a microphone input: 0 ... 10 V over a bar of 300 pixels, 30 per volt.
    struct Case
    {
        const char* name;
        float from, to;
        // The limits leave a few pixels for the edges. From 4.0 to 4.1 V the end moves by 3
        // pixels, with 12 allowed. From nothing to 3 V the bar grows by 90 and the 18 pixels of
        // the block at the left light up as well: 108, with 110 allowed.
        int widest; // the redrawn area's widest acceptable width
    };
    const Case cases[] = {
        { "a small rise", 4.0f, 4.1f, 12 },
        { "a small fall", 4.1f, 4.0f, 12 },
        { "a large rise", 1.0f, 9.0f, 248 },
        { "from nothing", -1.0f, 3.0f, 110 },
        { "to nothing", 3.0f, -1.0f, 110 },
        { "from the bottom", 0.0f, 0.05f, 20 },
        { "past the top", 9.99f, 12.0f, 8 },
        { "far past the top", 11.0f, 12.0f, 0 },
    };

    // The inverse of the meter's conversion: 4 V becomes 4 / 8.75 * 2^31, about 981.7 million. The
    // limit keeps the cast within 32 bits, and a negative voltage gives a reading below the scale.
    const auto rawFor = [] (float volts)
    { return static_cast<juce::int32> (juce::jlimit (-2147483647.0, 2147483647.0, std::ldexp (volts / 8.75, 31))); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Meter m (8.75f, 8.75f, 0, MeterUnit::volts, true);
        m.meter.setValue (rawFor (c.from), 0);
        // Taken before the next reading replaces it; the changed area is computed from converted
        // values in volts, not from raw ones.
        const auto from = m.meter.getValue();
        const auto before = m.meter.createComponentSnapshot (m.meter.getLocalBounds(), true, 1.0f);
        m.meter.setValue (rawFor (c.to), 0);
        const auto after = m.meter.createComponentSnapshot (m.meter.getLocalBounds(), true, 1.0f);

        const auto area = m.meter.getChangedArea (from, m.meter.getValue());
        EXPECT_LE (area.getWidth(), c.widest);

        // The width limit alone would accept an area that is too small, and this count alone one
        // that covers the whole meter. Together they hold the area to what really changed.
        int outside = 0;

        for (int y = 0; y < before.getHeight(); ++y)
            for (int x = 0; x < before.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y) && ! area.contains (x, y))
                    ++outside;

        EXPECT_EQ (outside, 0) << "pixels changed outside " << area.toString();
    }
}
