// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/NumericProperties.h"
#include "ids/Ids.h"

#include <gtest/gtest.h>

#include <limits>

// Feeds texts and typed values, as a settings or session file could hold them, to
// NumericProperties and compares what comes back. The first test checks one property at a time,
// where the answer is either a converted value or nothing. The second runs a small tree through
// checkTree, which returns a checked copy and lists the refused properties by place and text.
TEST (NumericProperties, onlyWholeTextsWithinTheRangeCount)
{
    const auto& id = ids();

    struct Case
    {
        const juce::Identifier& node;
        const juce::Identifier& property;
        juce::var value;
        juce::var expected; // void: refused
    };

    const auto inf = std::numeric_limits<double>::infinity();

    // The number 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, which is a valid
    // ClockSource; it must be refused before any narrowing. Whether an exponent is read depends on
    // the property: "1e1" is refused for MicGain although "10." gives 10, while "15e-1" gives 1.5
    // for OutputLimitVolts. Being within the range is not enough either, as BitsPerFrame takes 128
    // but not 100.
    const Case cases[] = {
        { id.VornTyxSession, id.ClockSource, "2", 2 },
        { id.VornTyxSession, id.ClockSource, " 4 ", {} },
        { id.VornTyxSession, id.ClockSource, "4\n", {} },
        { id.VornTyxSession, id.ClockSource, "+4", 4 },
        { id.VornTyxSession, id.ClockSource, "1", 1 },
        { id.VornTyxSession, id.ClockSource, "0", {} },
        { id.VornTyxSession, id.ClockSource, "5", {} },
        { id.VornTyxSession, id.ClockSource, "4294967297", {} },
        { id.VornTyxSession, id.ClockSource, "2abc", {} },
        { id.VornTyxSession, id.ClockSource, "0x2", {} },
        { id.VornTyxSession, id.ClockSource, "", {} },
        { id.VornTyxSession, id.ClockSource, {}, {} },
        { id.Input, id.MicGain, "10.0", 10 },
        { id.Input, id.MicGain, "1e2", {} },
        { id.Input, id.MicGain, "1e1", {} },
        { id.Input, id.MicGain, " 10", {} },
        { id.Input, id.MicGain, "10.", 10 },
        { id.Input, id.MicGain, ".", {} },
        { id.Input, id.MicGain, 5, {} },
        { id.Input, id.ConstantCurrent, "1", true },
        { id.Input, id.ConstantCurrent, "FALSE", false },
        { id.Input, id.ConstantCurrent, true, true },
        { id.Input, id.ConstantCurrent, "2", {} },
        { id.Input, id.ConstantCurrent, " true", {} },
        { id.Input, id.ConstantCurrent, "1e0", {} },
        { id.Output, id.OutputLimitVolts, "1.5", 1.5 },
        { id.Output, id.OutputLimitVolts, "-inf", -inf },
        { id.Output, id.OutputLimitVolts, "NaN", {} },
        { id.Output, id.OutputLimitVolts, "1.5 V", {} },
        { id.Output, id.OutputLimitVolts, "15e-1", 1.5 },
        { id.Output, id.OutputLimitVolts, "1.5e", {} },
        { id.Output, id.OutputLimitVolts, " 1.5", {} },
        { id.ControlRegister, id.BitsPerFrame, "128", 128 },
        { id.ControlRegister, id.BitsPerFrame, "100", {} },
        { id.ControlRegister, id.OutputShiftBits, "0", {} },
        { id.ComboModule, id.AUX_OUTPUT, "256", {} },
        { id.ComboModule, id.OVER_CURRENT_THRESHOLD_AMPERES, "-0.1", {} },
        { id.ComboModule, id.OVER_CURRENT_THRESHOLD_AMPERES, "inf", {} },
        { id.Settings, id.SelectedTab, "anything", "anything" }, // not a number: not looked at
    };

    for (const auto& c : cases)
    {
        const auto checked = NumericProperties::check (c.node, c.property, c.value);
        const auto name = c.property.toString() + " " + c.value.toString();

        if (c.expected.isVoid())
        {
            EXPECT_FALSE (checked.has_value()) << name;
            continue;
        }

        ASSERT_TRUE (checked.has_value()) << name;

        // var's own comparison of doubles cannot see two infinities as equal.
        if (c.expected.isDouble())
            EXPECT_EQ ((double) *checked, (double) c.expected) << name;
        else
            EXPECT_EQ (*checked, c.expected) << name;

        // Comparing two vars converts between types, so 1 equals true. The type is checked
        // separately to make sure that a switch comes back as a bool and a number does not.
        EXPECT_EQ (checked->isBool(), c.expected.isBool()) << name;
    }
}

TEST (NumericProperties, aTreeCopyLeavesOutWhatItRefusesAndSaysWhere)
{
    const auto& id = ids();
    juce::ValueTree tdm (id.TDM);
    // The order of the children matters: below, child 0 is the control register and child 1 the
    // frame sync register. The values start at their upper limits for 64 bits per frame, a width
    // of 32 and a last position of 63, and must pass unchanged.
    tdm.appendChild (juce::ValueTree (id.ControlRegister, { { id.BitsPerFrame, "64" }, { id.SCLK_POL, "1" } }), nullptr);
    tdm.appendChild (juce::ValueTree (id.FsyncFormatRegister, { { id.WIDTH, "32" }, { id.POSITION, "63" } }), nullptr);

    juce::StringArray refused;
    auto checked = NumericProperties::checkTree (tdm, "TDM", refused);

    EXPECT_TRUE (refused.isEmpty()) << refused.joinIntoString (", ");
    EXPECT_EQ (checked.getChild (0)[id.BitsPerFrame], juce::var (64));
    EXPECT_TRUE (checked.getChild (0)[id.SCLK_POL].isBool());

    // Half of 64 bits is 32; wider pulses and positions past the frame are limited to
    // it, as the module's encoder does; what is no such number is refused.
    struct Case
    {
        const char* width;
        const char* position;
        juce::var expectedWidth, expectedPosition; // void: refused
    };

    // Too large is limited, too small is refused: "40" becomes 32 and "200" becomes 63, but "0"
    // and "-1" are left out. A width of 4294967297 must give 32, not the 1 it would wrap to in 32
    // bits. "1e3" is refused for its exponent and " 8" for its space, although both values could
    // be used or limited.
    const Case cases[] = {
        { "33", "64", 32, 63 },
        { "40", "200", 32, 63 },
        { "4294967297", "1e3", 32, {} },
        { "0", "-1", {}, {} },
        { " 8", "8 ", {}, {} },
    };

    for (const auto& c : cases)
    {
        refused.clear();
        // A ValueTree is a handle to shared data, so changing the child returned here changes tdm
        // itself.
        tdm.getChild (1).setProperty (id.WIDTH, c.width, nullptr).setProperty (id.POSITION, c.position, nullptr);
        checked = NumericProperties::checkTree (tdm, "TDM", refused);
        const auto fsync = checked.getChild (1);

        // A property left out of the copy reads as void, which equals the void expected for a
        // refusal.
        EXPECT_EQ (fsync[id.WIDTH], c.expectedWidth) << c.width;
        EXPECT_EQ (fsync[id.POSITION], c.expectedPosition) << c.position;
        // An entry is the given path, then the property with its original text in quotes, such as
        // TDM WIDTH="0". It must be there exactly when the value was refused; a limited value is
        // not reported.
        EXPECT_EQ (refused.contains ("TDM WIDTH=\"" + juce::String (c.width) + "\""), c.expectedWidth.isVoid()) << c.width;
        EXPECT_EQ (refused.contains ("TDM POSITION=\"" + juce::String (c.position) + "\""), c.expectedPosition.isVoid()) << c.position;
    }
}
