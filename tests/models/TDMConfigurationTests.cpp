// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TDMFixture.h"

namespace vorn::test
{
namespace
{
using Settings = std::vector<std::pair<juce::Identifier, juce::var>>;

// Lets a table of cases name a setting by its property alone: the helpers find the child that
// holds it, so one list can mix control and FSYNC settings.
class TDMModelTest : public TDMFixture
{
protected:
    // Children named by their property: "WIDTH" and "POSITION" live in the FSYNC child.
    juce::ValueTree childFor (const juce::Identifier& property) const
    {
        return property == ids().WIDTH || property == ids().POSITION ? fsync() : control();
    }

    // Sets the properties one at a time, in the order given. The model's property rules run as
    // values change, so the order is part of a case: WIDTH 40 followed by 64-bit frames ends as
    // 32, whereas a width set on its own stays as it was given.
    void apply (const Settings& settings)
    {
        for (auto& [property, value] : settings)
            childFor (property).setProperty (property, value, nullptr);
    }
};

//==============================================================================
TEST_F (TDMModelTest, DefaultTreeHoldsTheDefaultFormatInOrder)
{
    auto& id = ids();
    const auto& tree = model->defaultTree;

    ASSERT_TRUE (tree.hasType (id.TDM));
    // The children are taken by index below, so a wrong count ends the test here. An index out of
    // range would give an invalid tree, and the checks on it would fail without showing the cause.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getNumProperties(), 0);

    // The order has an effect beyond looks. Loading copies properties in the order of the source
    // tree and the rules run on each change, so with the frame size ahead of the word size the
    // frame rule has run before the loaded word size arrives.
    const juce::Array<juce::Identifier> controlOrder { id.CLOCK_SINK, id.OutputShiftEnabled, id.InputShiftEnabled,
                                                       id.OutputShiftBits, id.InputShiftBits, id.OutputPhaseDelay,
                                                       id.InputPhaseDelay, id.SCLK_POL, id.BitsPerFrame,
                                                       id.BitsPerWord, id.DebugOutput, id.LogicLevelToggle };
    const auto controlChild = tree.getChild (0);
    ASSERT_TRUE (controlChild.hasType (id.ControlRegister));
    ASSERT_EQ (controlChild.getNumProperties(), controlOrder.size());

    for (int i = 0; i < controlOrder.size(); ++i)
        EXPECT_EQ (controlChild.getPropertyName (i), controlOrder[i]) << i;

    // The type is checked as well as the value, because the casts would also accept a text such as
    // "256".
    EXPECT_TRUE (controlChild[id.CLOCK_SINK].isBool());
    EXPECT_TRUE ((bool) controlChild[id.CLOCK_SINK]);
    EXPECT_TRUE (controlChild[id.BitsPerFrame].isInt());
    EXPECT_EQ ((int) controlChild[id.BitsPerFrame], 256);
    EXPECT_EQ ((int) controlChild[id.BitsPerWord], 32);
    EXPECT_EQ ((int) controlChild[id.OutputShiftBits], 1);

    const auto fsyncChild = tree.getChild (1);
    ASSERT_TRUE (fsyncChild.hasType (id.FsyncFormatRegister));
    EXPECT_EQ (fsyncChild.getPropertyName (0), id.WIDTH);
    EXPECT_EQ (fsyncChild.getPropertyName (1), id.POSITION);
    EXPECT_EQ ((int) fsyncChild[id.WIDTH], 32);
    EXPECT_EQ ((int) fsyncChild[id.POSITION], 0);

    // The live tree is a copy: editing it leaves the defaults alone.
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (tree));
    // Comparing two ValueTrees with != asks whether they refer to the same node, while
    // isEquivalentTo compares contents. Equal contents in different nodes is what makes the live
    // tree a copy.
    EXPECT_NE (model->tdmTree, tree);
    control().setProperty (id.BitsPerFrame, 64, nullptr);
    EXPECT_EQ ((int) tree.getChild (0)[id.BitsPerFrame], 256);

    // No transfer has run, so the three cached words still hold 0xFFFF, the value the model keeps
    // for a register it has not read or written.
    EXPECT_EQ (model->version, 0xFFFF);
    EXPECT_EQ (model->controlRegister, 0xFFFF);
    EXPECT_EQ (model->fsyncRegister, 0xFFFF);
}

//==============================================================================
TEST_F (TDMModelTest, EncodesSettingsIntoRegisterWordsWithinTheirLimits)
{
    auto& id = ids();

    struct Case
    {
        const char* name;
        Settings settings; // applied to the defaults in this order
        // Fields from the low end: word size in bits 0-1 (2 for 24 bits, 3 for 32), frame size in
        // bits 2-3 (1, 2, 3 for 64, 128, 256), phase delay in bit 4, shift on in bit 7, clock sink
        // in bit 9, shift count in bits 12-14. The defaults give 0x0003 + 0x000C + 0x0200 =
        // 0x020F.
        int control;
        // The width is the high byte and the position the low byte, so WIDTH 3 and POSITION 17
        // give 0x0311.
        int fsync;
    };

    // The clock role picks the direction that counts: a clock sink encodes the output shift and
    // the input delay, a clock source the input shift and the output delay, and the other pair
    // leaves the word as it was. An output shift of 4 as clock sink gives 0x4000 + 0x0080 + 0x020F
    // = 0x428F. Numbers out of range go to the nearest limit: position 300 encodes as 255, width
    // 200 as 128.
    const Case cases[] = {
        { "defaults", {}, 0x020F, 0x2000 },
        { "clock source, no shift", { { id.CLOCK_SINK, false } }, 0x000F, 0x2000 },
        { "24-bit words", { { id.BitsPerWord, 24 } }, 0x020E, 0x2000 },
        { "128-bit frames", { { id.BitsPerFrame, 128 } }, 0x020B, 0x2000 },
        { "64-bit frames clamp the width", { { id.BitsPerFrame, 64 } }, 0x0207, 0x2000 },
        { "unknown frame size encodes as 256", { { id.BitsPerFrame, 100 } }, 0x020F, 0x2000 },
        { "input shift of 3 bits", { { id.CLOCK_SINK, false }, { id.InputShiftEnabled, true }, { id.InputShiftBits, 3 } }, 0x308F, 0x2000 },
        { "input shift of 0 bits encodes 1", { { id.CLOCK_SINK, false }, { id.InputShiftEnabled, true }, { id.InputShiftBits, 0 } }, 0x108F, 0x2000 },
        { "input shift of 9 bits encodes 7", { { id.CLOCK_SINK, false }, { id.InputShiftEnabled, true }, { id.InputShiftBits, 9 } }, 0x708F, 0x2000 },
        { "input shift off leaves the field 0", { { id.CLOCK_SINK, false }, { id.InputShiftBits, 5 } }, 0x000F, 0x2000 },
        { "output shift ignored as clock source", { { id.CLOCK_SINK, false }, { id.OutputShiftEnabled, true }, { id.OutputShiftBits, 4 } }, 0x000F, 0x2000 },
        { "output shift as clock sink", { { id.OutputShiftEnabled, true }, { id.OutputShiftBits, 4 } }, 0x428F, 0x2000 },
        { "input shift ignored as clock sink", { { id.InputShiftEnabled, true }, { id.InputShiftBits, 4 } }, 0x020F, 0x2000 },
        { "output delay as clock source", { { id.CLOCK_SINK, false }, { id.OutputPhaseDelay, true } }, 0x001F, 0x2000 },
        { "input delay ignored as clock source", { { id.CLOCK_SINK, false }, { id.InputPhaseDelay, true } }, 0x000F, 0x2000 },
        { "input delay as clock sink", { { id.InputPhaseDelay, true } }, 0x021F, 0x2000 },
        { "output delay ignored as clock sink", { { id.OutputPhaseDelay, true } }, 0x020F, 0x2000 },
        { "clock polarity, debug, logic level", { { id.SCLK_POL, true }, { id.DebugOutput, true }, { id.LogicLevelToggle, true } }, 0x862F, 0x2000 },
        { "position and width", { { id.POSITION, 17 }, { id.WIDTH, 3 } }, 0x020F, 0x0311 },
        { "negative position gives 0", { { id.POSITION, -4 } }, 0x020F, 0x2000 },
        { "position beyond the frame gives its last bit", { { id.POSITION, 300 } }, 0x020F, 0x20FF },
        { "position beyond a 64-bit frame", { { id.BitsPerFrame, 64 }, { id.POSITION, 64 } }, 0x0207, 0x203F },
        { "width 0 gives 1", { { id.WIDTH, 0 } }, 0x020F, 0x0100 },
        { "negative width gives 1", { { id.WIDTH, -3 } }, 0x020F, 0x0100 },
        { "width beyond half the frame", { { id.WIDTH, 200 } }, 0x020F, 0x8000 },
        { "width beyond half a 128-bit frame", { { id.BitsPerFrame, 128 }, { id.WIDTH, 65 } }, 0x020B, 0x4000 },
        { "texts as a session file holds them", { { id.CLOCK_SINK, "0" }, { id.BitsPerFrame, "128" }, { id.WIDTH, "5" }, { id.POSITION, "9" } }, 0x000B, 0x0509 },
    };

    for (auto& c : cases)
    {
        // Puts copies of the default children in place of the ones the last case edited, so a case
        // depends on its own settings and defaultTree itself stays untouched.
        model->tdmTree.copyPropertiesAndChildrenFrom (model->defaultTree, nullptr);
        apply (c.settings);
        EXPECT_EQ (model->getControlRegisterValue(), c.control) << c.name;
        EXPECT_EQ (model->getFsyncRegisterValue(), c.fsync) << c.name;
    }
}

TEST_F (TDMModelTest, MissingSettingsEncodeAsZeroOrFalse)
{
    // An absent property reads as a void var, which converts to 0 or false. No clock sink clears
    // bit 9, frame size 0 falls back to 256, word size 0 encodes as 32 bits and width 0 is raised
    // to 1, which gives 0x000F and 0x0100.
    control().removeAllProperties (nullptr);
    fsync().removeAllProperties (nullptr);
    EXPECT_EQ (model->getBitsPerFrame(), 256);
    EXPECT_EQ (model->getControlRegisterValue(), 0x000F);
    EXPECT_EQ (model->getFsyncRegisterValue(), 0x0100);

    // Without the children the lookups give invalid trees, whose properties read as void too, so
    // the words must come out the same as with empty children.
    model->tdmTree.removeAllChildren (nullptr);
    EXPECT_EQ (model->getBitsPerFrame(), 256);
    EXPECT_EQ (model->getControlRegisterValue(), 0x000F);
    EXPECT_EQ (model->getFsyncRegisterValue(), 0x0100);
}

TEST_F (TDMModelTest, BitsPerFrameFallsBackTo256)
{
    // Three sizes are taken as they are; 0, negative numbers, other sizes and a void value count
    // as 256. The text "64" passes because the value is read as a number.
    const std::pair<juce::var, int> cases[] = { { 64, 64 }, { 128, 128 }, { 256, 256 }, { 100, 256 }, { 0, 256 }, { -64, 256 }, { 512, 256 }, { "64", 64 }, { juce::var(), 256 } };

    for (auto& [value, expected] : cases)
    {
        control().setProperty (ids().BitsPerFrame, value, nullptr);
        EXPECT_EQ (model->getBitsPerFrame(), expected) << value.toString();
    }
}

//==============================================================================
TEST_F (TDMModelTest, DecodesRegisterWordsIntoSettings)
{
    auto& id = ids();

    struct Case
    {
        const char* name;
        int control;
        int fsync;
        // Lists the settings a case is about; the rest of the tree is not compared.
        Settings expected;
    };

    // In 0x729F, 7 in bits 12-14 is the shift count, 0x0200 the clock sink, 0x0080 the shift and
    // 0x0010 the delay, which a clock sink takes as the input delay. In 0x308E the word size is 24
    // bits and the input shift is on. The property rule for 24-bit words turns that shift off, so
    // the decoder has to leave the shift on after the word size has been set.
    const Case cases[] = {
        { "all zero", 0x0000, 0x2000, { { id.BitsPerFrame, 256 }, { id.BitsPerWord, 32 }, { id.CLOCK_SINK, false }, { id.InputShiftEnabled, false }, { id.InputShiftBits, 1 }, { id.OutputPhaseDelay, false }, { id.SCLK_POL, false }, { id.DebugOutput, false }, { id.LogicLevelToggle, false }, { id.WIDTH, 32 }, { id.POSITION, 0 } } },
        { "64-bit frames never carry 24-bit words", 0x0206, 0x2000, { { id.BitsPerFrame, 64 }, { id.BitsPerWord, 32 }, { id.CLOCK_SINK, true } } },
        { "128-bit frames never carry 24-bit words", 0x020A, 0x2000, { { id.BitsPerFrame, 128 }, { id.BitsPerWord, 32 } } },
        { "24-bit words in 256-bit frames", 0x020E, 0x2000, { { id.BitsPerFrame, 256 }, { id.BitsPerWord, 24 } } },
        { "frame code 0 with 24-bit words", 0x0202, 0x2000, { { id.BitsPerFrame, 256 }, { id.BitsPerWord, 24 } } },
        { "word codes 0 and 1 read as 32 bits", 0x020D, 0x2000, { { id.BitsPerWord, 32 } } },
        { "input shift as clock source", 0x508F, 0x2000, { { id.CLOCK_SINK, false }, { id.InputShiftEnabled, true }, { id.InputShiftBits, 5 } } },
        { "input shift stands with 24-bit words", 0x308E, 0x2000, { { id.BitsPerWord, 24 }, { id.InputShiftEnabled, true }, { id.InputShiftBits, 3 } } },
        { "shift bits 0 read as 1", 0x028F, 0x2000, { { id.OutputShiftEnabled, true }, { id.OutputShiftBits, 1 } } },
        { "output shift and input delay as clock sink", 0x729F, 0x2000, { { id.CLOCK_SINK, true }, { id.OutputShiftEnabled, true }, { id.OutputShiftBits, 7 }, { id.InputPhaseDelay, true } } },
        { "output delay as clock source", 0x001F, 0x2000, { { id.OutputPhaseDelay, true }, { id.InputPhaseDelay, false } } },
        { "polarity, debug and logic level", 0x862F, 0x2000, { { id.SCLK_POL, true }, { id.DebugOutput, true }, { id.LogicLevelToggle, true } } },
        { "ignored bits", 0x094F, 0x2000, { { id.CLOCK_SINK, false }, { id.InputShiftEnabled, false }, { id.DebugOutput, false } } },
        { "position past a 64-bit frame, width 0", 0x0207, 0x00FF, { { id.POSITION, 63 }, { id.WIDTH, 1 } } },
        { "width past half a 128-bit frame", 0x020B, 0xFF00, { { id.POSITION, 0 }, { id.WIDTH, 64 } } },
        { "position and width within a 256-bit frame", 0x020F, 0x80FF, { { id.POSITION, 255 }, { id.WIDTH, 128 } } },
        { "width past half a 256-bit frame", 0x020F, 0x8100, { { id.WIDTH, 128 } } },
    };

    for (auto& c : cases)
    {
        // Decoding leaves the settings of the unused direction as they are, so without this reset
        // they would carry over from the case before.
        model->tdmTree.copyPropertiesAndChildrenFrom (model->defaultTree, nullptr);
        model->decodeRegisters ((juce::uint16) c.control, (juce::uint16) c.fsync);

        for (auto& [property, value] : c.expected)
            EXPECT_EQ (childFor (property)[property], value) << c.name << ": " << property.toString();
    }
}

TEST_F (TDMModelTest, DecodingLeavesTheOtherDirectionAlone)
{
    auto& id = ids();
    // These are the settings a clock sink uses, at values the first word would change if it were
    // decoded into them: 0x000F has the shift off, count 0 and no delay, which would read as
    // false, 1 and false.
    const Settings outputSide { { id.OutputShiftEnabled, true }, { id.OutputShiftBits, 6 }, { id.InputPhaseDelay, true } };
    const Settings inputSide { { id.InputShiftEnabled, true }, { id.InputShiftBits, 6 }, { id.OutputPhaseDelay, true } };

    apply (outputSide);
    model->decodeRegisters (0x000F, 0x2000); // clock source: the input side is decoded

    for (auto& [property, value] : outputSide)
        EXPECT_EQ (control()[property], value) << property.toString();

    // The input side is set after the first decoding, which has just written to it. The second
    // word again has shift and delay off, so values that stay show that the input side was not
    // touched.
    apply (inputSide);
    model->decodeRegisters (0x020F, 0x2000); // clock sink: the output side is decoded

    for (auto& [property, value] : inputSide)
        EXPECT_EQ (control()[property], value) << property.toString();
}

TEST_F (TDMModelTest, EveryControlWordSurvivesDecodingAndEncoding)
{
    // What the module keeps of a word: bits 6, 8 and 11 are dropped, frame code 0 means
    // 256 bits, 24-bit words exist only in 256-bit frames, and the shift field counts
    // only with the shift on, from 1.
    const auto normalise = [] (int w)
    {
        // Frame code 0 reads as 256 bits and is encoded back as 3, so word 0x0000 comes back as
        // 0x000F.
        auto frameCode = (w >> 2) & 3;
        frameCode = frameCode == 0 ? 3 : frameCode;
        // Word code 2 survives beside frame code 3 alone, and the test uses the corrected frame
        // code. 0x0002 therefore becomes 0x000E, while 0x0006, with 64-bit frames, becomes 0x0007.
        const auto wordCode = frameCode == 3 && (w & 3) == 2 ? 2 : 3;
        const auto shiftOn = (w & 0x80) != 0;
        // With the shift off the encoder writes 0 whatever the count was. With it on, a count of 0
        // becomes 1: 0x0080 comes back as 0x108F.
        const auto bits = shiftOn ? juce::jmax (1, (w >> 12) & 7) : 0;
        // The mask keeps bits 4, 5, 7, 9, 10 and 15 as they are. The word size, the frame size and
        // the shift count are put in from the values worked out above.
        return wordCode | (frameCode << 2) | (w & 0x86B0) | (bits << 12);
    };

    int mismatches = 0;

    // The counter is an int because a 16-bit one would wrap at 0xFFFF and the loop would not end.
    // It stops after five mismatches so that a broken codec does not fill the log. The tree is not
    // reset between words, so decoding must overwrite every setting that the encoder reads for the
    // word at hand.
    for (int word = 0; word <= 0xFFFF && mismatches < 5; ++word)
    {
        model->decodeRegisters ((juce::uint16) word, 0x2000);

        if (model->getControlRegisterValue() != normalise (word))
        {
            ++mismatches;
            ADD_FAILURE() << "control word " << juce::String::toHexString (word) << " encodes back as "
                          << juce::String::toHexString (model->getControlRegisterValue());
        }
    }
}

TEST_F (TDMModelTest, EveryFsyncWordSurvivesDecodingAndEncodingInEachFrameSize)
{
    // The limits of both FSYNC fields depend on the frame size, so all 65536 words are tried in
    // each of the three sizes, with a separate count of mismatches for each.
    for (const auto& [controlWord, frameBits] : { std::pair { 0x0207, 64 }, { 0x020B, 128 }, { 0x020F, 256 } })
    {
        int mismatches = 0;

        for (int word = 0; word <= 0xFFFF && mismatches < 5; ++word)
        {
            model->decodeRegisters ((juce::uint16) controlWord, (juce::uint16) word);

            const auto high = word >> 8;
            // Width is limited to 1 up to half the frame, position to the last bit of the frame.
            // With 64-bit frames 0x40FF has width 64 and position 255, which become 32 and 63, so
            // 0x203F is expected.
            const auto expected = ((high == 0 ? 1 : juce::jmin (high, frameBits / 2)) << 8) | juce::jmin (word & 0xFF, frameBits - 1);

            if (model->getFsyncRegisterValue() != expected)
            {
                ++mismatches;
                ADD_FAILURE() << frameBits << "-bit frames: FSYNC word " << juce::String::toHexString (word)
                              << " encodes back as " << juce::String::toHexString (model->getFsyncRegisterValue());
            }
        }
    }
}

TEST_F (TDMModelTest, DecodingSkipsMissingChildren)
{
    model->tdmTree.removeChild (fsync(), nullptr);
    // The control child is still decoded, 0x0207 being 64-bit frames, and the absent FSYNC child
    // is not created on the way.
    model->decodeRegisters (0x0207, 0x0505);
    EXPECT_EQ (model->getBitsPerFrame(), 64);
    EXPECT_EQ (model->tdmTree.getNumChildren(), 1);

    model->tdmTree.removeAllChildren (nullptr);
    model->decodeRegisters (0x0207, 0x0505);
    EXPECT_EQ (model->tdmTree.getNumChildren(), 0);
}

//==============================================================================
TEST_F (TDMModelTest, PropertyRulesKeepTheSettingsConsistent)
{
    auto& id = ids();

    struct Case
    {
        const char* name;
        Settings before; // set first (rules run on them too)
        Settings change;
        Settings expected;
    };

    // A width of 40 is over half of a 64-bit frame and drops to 32, but fits within the 64 allowed
    // in 128-bit frames. A ValueTree tells its listeners about a property when the value changes,
    // so the case with a larger frame goes down to 64 first and the step to 256 is a change that
    // runs the rule.
    const Case cases[] = {
        { "64-bit frames clamp the width and force 32-bit words", { { id.WIDTH, 40 }, { id.BitsPerWord, 24 } }, { { id.BitsPerFrame, 64 } }, { { id.WIDTH, 32 }, { id.BitsPerWord, 32 } } },
        { "128-bit frames keep a width within half and force 32-bit words", { { id.WIDTH, 40 }, { id.BitsPerWord, 24 } }, { { id.BitsPerFrame, 128 } }, { { id.WIDTH, 40 }, { id.BitsPerWord, 32 } } },
        { "256-bit frames keep 24-bit words", { { id.BitsPerWord, 24 }, { id.WIDTH, 200 } }, { { id.BitsPerFrame, 256 } }, { { id.BitsPerWord, 24 } } },
        { "a width below 1 becomes 1 when the frame changes", { { id.WIDTH, 0 } }, { { id.BitsPerFrame, 128 } }, { { id.WIDTH, 1 } } },
        { "an unknown frame size limits like 256 bits", { { id.WIDTH, 200 } }, { { id.BitsPerFrame, 100 } }, { { id.WIDTH, 128 }, { id.BitsPerWord, 32 } } },
        { "24-bit words turn the input shift off", { { id.InputShiftEnabled, true }, { id.OutputShiftEnabled, true } }, { { id.BitsPerWord, 24 } }, { { id.InputShiftEnabled, false }, { id.OutputShiftEnabled, true } } },
        { "32-bit words leave the input shift", { { id.InputShiftEnabled, true } }, { { id.BitsPerWord, 32 } }, { { id.InputShiftEnabled, true } } },
        { "a width change alone is not clamped", {}, { { id.WIDTH, 500 } }, { { id.WIDTH, 500 } } },
        { "a smaller frame takes the position to its last bit", { { id.POSITION, 255 } }, { { id.BitsPerFrame, 64 } }, { { id.POSITION, 63 } } },
        { "a larger frame keeps the position", { { id.BitsPerFrame, 64 }, { id.POSITION, 63 } }, { { id.BitsPerFrame, 256 } }, { { id.POSITION, 63 } } },
        { "a negative position becomes 0 when the frame changes", { { id.POSITION, -5 } }, { { id.BitsPerFrame, 128 } }, { { id.POSITION, 0 } } },
    };

    for (auto& c : cases)
    {
        model->tdmTree.copyPropertiesAndChildrenFrom (model->defaultTree, nullptr);
        apply (c.before);
        apply (c.change);

        for (auto& [property, value] : c.expected)
            EXPECT_EQ (childFor (property)[property], value) << c.name << ": " << property.toString();
    }
}

TEST_F (TDMModelTest, FrameRuleWithoutFsyncChildStillForcesWordSize)
{
    // The frame rule limits width and position in the FSYNC child and sets the word size in the
    // control child. With the first child gone, the second part must still happen.
    model->tdmTree.removeChild (fsync(), nullptr);
    control().setProperty (ids().BitsPerWord, 24, nullptr);
    control().setProperty (ids().BitsPerFrame, 64, nullptr);
    EXPECT_EQ ((int) control()[ids().BitsPerWord], 32);
}

//==============================================================================
TEST_F (TDMModelTest, ListenersAreCalledLastAddedFirstAndOnce)
{
    // Takes out the fixture's own listener, so the model calls just the ones registered here.
    model->removeRegisterListener (&listener);

    std::vector<int> order;
    CountingRegisterListener a, b, c;
    a.onCall = [&]
    { order.push_back (1); };
    b.onCall = [&]
    { order.push_back (2); };
    c.onCall = [&]
    { order.push_back (3); };

    model->addRegisterListener (&a);
    model->addRegisterListener (&b);
    model->addRegisterListener (&b); // already there
    model->addRegisterListener (&c);
    model->callRegisterListeners();
    EXPECT_EQ (order, (std::vector<int> { 3, 2, 1 }));

    order.clear();
    model->removeRegisterListener (&b);
    model->callRegisterListeners();
    EXPECT_EQ (order, (std::vector<int> { 3, 1 }));

    // The model holds pointers to these local listeners, so they are taken off before they go out
    // of scope.
    model->removeRegisterListener (&a);
    model->removeRegisterListener (&c);
}

TEST_F (TDMModelTest, ListenersMayRemoveThemselvesOrOthersDuringACall)
{
    model->removeRegisterListener (&listener);

    std::vector<int> order;
    CountingRegisterListener first, middle, last;
    first.onCall = [&]
    { order.push_back (1); };
    // Calling runs from the last added to the first, so a listener that removes itself must not
    // make the model skip or repeat the ones added before it.
    middle.onCall = [&]
    {
        order.push_back (2);
        model->removeRegisterListener (&middle);
    };
    last.onCall = [&]
    {
        order.push_back (3);
        model->removeRegisterListener (&last);
    };

    model->addRegisterListener (&first);
    model->addRegisterListener (&middle);
    model->addRegisterListener (&last);

    model->callRegisterListeners();
    EXPECT_EQ (order, (std::vector<int> { 3, 2, 1 }));

    order.clear();
    model->callRegisterListeners();
    EXPECT_EQ (order, (std::vector<int> { 1 }));

    // One that removes a listener not yet called: that one is skipped.
    CountingRegisterListener remover;
    // Added last and therefore called first, so it removes the other listener before that one's
    // turn comes.
    remover.onCall = [&]
    { model->removeRegisterListener (&first); };
    model->addRegisterListener (&remover);
    model->callRegisterListeners();
    // Both calls come from the two rounds above; the third round did not reach it.
    EXPECT_EQ (first.calls, 2);
    EXPECT_EQ (remover.calls, 1);

    model->removeRegisterListener (&remover);
}

//==============================================================================
TEST_F (TDMModelTest, LoadingATreeOfAnotherTypeChangesNothing)
{
    // Moves the tree away from the defaults, so that a load that reset it would be told apart from
    // one that left it alone.
    control().setProperty (ids().BitsPerFrame, 128, nullptr);
    const auto before = model->tdmTree.createCopy();

    for (auto& wrong : { juce::ValueTree (ids().Modules), juce::ValueTree() })
    {
        // Cleared in each round, so the second tree, an invalid one, has to produce the message
        // itself.
        userMessage = juce::String();
        model->loadFromTree (wrong);
        EXPECT_EQ (userMessage.toString(), "Invalid file format");
        EXPECT_TRUE (model->tdmTree.isEquivalentTo (before));
    }

    EXPECT_EQ (listener.calls, 0);
    EXPECT_EQ (workers.made, 0);
}

TEST_F (TDMModelTest, LoadingTakesOverThePropertiesOfEachChild)
{
    auto& id = ids();

    // A tree as a session file gives it: texts, a property missing, an FSYNC child missing.
    juce::ValueTree source (id.TDM);
    juce::ValueTree sourceControl (id.ControlRegister);
    sourceControl.setProperty (id.CLOCK_SINK, "0", nullptr);
    sourceControl.setProperty (id.BitsPerFrame, "64", nullptr);
    sourceControl.setProperty (id.BitsPerWord, "24", nullptr);
    source.appendChild (sourceControl, nullptr);

    model->loadFromTree (source);

    // The rules run for each property copied: 24-bit words added "InputShiftEnabled".
    EXPECT_EQ (control().getNumProperties(), 4);
    EXPECT_FALSE ((bool) control()[id.InputShiftEnabled]);
    EXPECT_FALSE ((bool) control()[id.CLOCK_SINK]);
    EXPECT_EQ ((int) control()[id.BitsPerFrame], 64);
    EXPECT_EQ ((int) control()[id.BitsPerWord], 24); // set after the frame, so the rule did not see it
    EXPECT_TRUE (fsync().isValid());
    // The source has no FSYNC child. The model keeps its own, but empties it, just as it drops the
    // control properties that the source lacks.
    EXPECT_EQ (fsync().getNumProperties(), 0);
    EXPECT_EQ (model->tdmTree.getNumChildren(), 2);
    EXPECT_EQ (userMessage.toString(), "");

    // Without a unit nothing is read or written, but the listeners hear of the load.
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (workers.made, 0);

    // Loading the defaults brings back the properties the partial tree had taken away, and counts
    // as one more load for the listeners.
    model->loadFromTree (model->defaultTree);
    EXPECT_TRUE (model->tdmTree.isEquivalentTo (model->defaultTree));
    EXPECT_EQ (listener.calls, 2);
}
} // namespace
} // namespace vorn::test
