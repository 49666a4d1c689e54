// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"
#include "tests/support/TedsBits.h"

#include <gtest/gtest.h>

using vorn::test::TedsBits;

namespace
{
const TEDS::Identifiers& id = TEDS::ids();
// The name expected on every decoded template-27 transducer.
const char* const microphone = "Microphone with built-in preamplifier";

/** One entry of a hand-built template-27 block: a field with the raw value put
    into the stream and what its node must show, or (property nullptr) a select bit.
*/
struct Row
{
    // A null property marks a select bit: it takes room in the stream but has no node in the tree,
    // so expectFields passes over it.
    const char* property;
    const char* description;
    // Used both to write the row and to add up the template's length, so a wrong width shifts all
    // later rows and also changes the total that the tests check.
    int bitLength;
    // Must fit its bitLength, since put drops higher bits, and must fit an int, since the node's
    // value is compared as one.
    juce::uint64 raw;
    // The type counts as well as the value: converted fields are expected as strings, plain
    // numbers such as the calibration period as ints.
    juce::var text;
    const char* units = nullptr;   // nullptr: no "Units" on the node
    const char* inverse = nullptr; // nullptr: no reciprocal on the node
};

Row selectBit (int bit) { return { nullptr, nullptr, 1, (juce::uint64) bit, {} }; }

// The shortest form of the template: 14 rows of which three are select bits, so 11 nodes and 96
// bits. Nearly all raw values are 0, which shows where each range starts, such as 1e-05 V/Pa with
// the reciprocal 100000, or 1 Jan 1998 for the date.
const Row everySelectZero[] = {
    selectBit (0),
    { "%Sens@Ref", "Sensitivity @ reference condition", 16, 0, "1e-05", "V/Pa", "100000" },
    { "%Reffreq", "Reference frequency", 8, 0, "0.35", "Hz" },
    { "%Refpol", "Polarization voltage", 2, 3, "3" },
    selectBit (0),
    { "%MicType", "Microphone type", 2, 0, "Free" },
    { "%MicSize", "Microphone size", 2, 0, "1\"" },
    { "%Equi_Vol", "Equivalent microphone volume", 8, 0, "0", "m^3" },
    selectBit (0),
    { "%Sign", "Polarity", 1, 0, "Positive" },
    { "%CalDate", "Calibration date", 16, 0, "1 Jan 1998" },
    { "%CalInitials", "Calibration initials", 15, 0, "   " },
    { "%CalPeriod", "Calibration period", 12, 0, 0 },
    { "%MeasID", "Measurement location ID", 11, 0, 0 },
};

// The longest form: 27 rows with three select bits, so 24 nodes and 186 bits. Raw values away from
// 0 exercise the conversions: gain 1023 gives 10.23 dB, and date 10000 is that many days after 1
// Jan 1998. The initials hold A in the lowest five bits, then B and C. Some property names occur
// twice, so a node can be told apart only by its position or description.
const Row everySelectOne[] = {
    selectBit (1),
    { "%DefaultFR", "Default sensitivity", 2, 2, "High sensitivity" },
    { "%Passive", "Supports multiplexer mode", 1, 1, "On" },
    { "% Sens@Ref[\"01\"]", "Low sensitivity @ reference condition", 16, 5000, "2.71801e-05", "V/Pa", "36791.6" },
    { "% Sens@Ref[\"10\"]", "High sensitivity @ reference condition", 16, 20000, "0.000545763", "V/Pa", "1832.3" },
    { "%Reffreq", "Reference frequency", 8, 100, "10.917", "Hz" },
    { "%Refpol", "Polarization voltage", 2, 1, "28 V" },
    selectBit (1),
    { "%TestGain", "Test gain", 10, 1023, "10.23", "dB" },
    { "%MicType", "Microphone type", 2, 2, "Random" },
    { "%MicSize", "Microphone size", 2, 1, "1/2\"" },
    { "%Equi_Vol", "Equivalent microphone volume", 8, 200, "2e-07", "m^3" },
    selectBit (1),
    { "%Resp_Type", "Actuator / Corrected response", 1, 1, "Corrected" },
    { "%TF_HP_S", "Lowest high - pass cutoff frequency", 7, 100, "68.9031", "Hz" },
    { "%TF_HP_S", "High-pass cutoff frequency", 8, 128, "0.630655", "Hz" },
    { "%TF_SP", "F low lift(low - pass cutoff frequency)", 7, 50, "35.5334", "Hz" },
    { "%TF_SZm", "F high/F low lift", 8, 77, "1.25942", "Hz" },
    { "%TF_KPr", "Resonance frequency", 8, 60, "6562.06", "Hz" },
    { "%TF_KPq", "Quality factor at resonance frequency", 8, 90, "1.18863", "" },
    { "%TF_KPr", "Second resonance frequency", 6, 33, "68405.9", "Hz" },
    { "%TF_KPq", "Quality factor at 2nd resonance frequency", 8, 250, "424127", "" },
    { "%Sign", "Polarity", 1, 1, "Negative" },
    { "%CalDate", "Calibration date", 16, 10000, "19 May 2025" },
    { "%CalInitials", "Calibration initials", 15, 1 | (2 << 5) | (3 << 10), "ABC" },
    { "%CalPeriod", "Calibration period", 12, 365, 365 },
    { "%MeasID", "Measurement location ID", 11, 2047, 2047 },
};

// Writes the 2-bit selector 0 and the 8-bit template id 27, then every row, at the builder's
// current position. The caller must have skipped the 64 basic bits and left room for 10 bits plus
// bitsOf (rows), as put only asserts on overrun. Returning the builder lets calls be nested or
// chained to place templates one after another.
template <size_t N>
TedsBits& putTemplate (TedsBits& bits, const Row (&rows)[N])
{
    bits.put (0, 2).put (27, 8);

    for (const auto& row : rows)
        bits.put (row.raw, row.bitLength);

    return bits;
}

// Counts the select bits but not the 10-bit header, which the position checks add themselves.
template <size_t N>
int bitsOf (const Row (&rows)[N])
{
    int total = 0;

    for (const auto& row : rows)
        total += row.bitLength;

    return total;
}

// Walks the rows and the transducer's children side by side, and at the end compares the counts so
// that surplus nodes are noticed. The ASSERT leaves only this helper, not the calling test, so the
// caller carries on with its next check.
template <size_t N>
void expectFields (const juce::ValueTree& transducer, const Row (&rows)[N], const char* scenario)
{
    int index = 0;

    for (const auto& row : rows)
    {
        if (row.property == nullptr)
            continue;

        // The index advances for field rows only. Counting select bits too would compare every
        // later row with the wrong node.
        const auto node = transducer.getChild (index++);
        const auto where = juce::String (scenario) + ", " + row.description;

        ASSERT_TRUE (node.hasType (id.FieldValue)) << where;
        EXPECT_EQ (node[id.Property].toString(), row.property) << where;
        EXPECT_EQ (node[id.Description].toString(), row.description) << where;
        EXPECT_EQ (node[id.FieldValue], juce::var ((int) row.raw)) << where;
        // juce::var's == converts between types, so the string "365" would pass for the int 365
        // without this check.
        EXPECT_TRUE (node[id.FriendlyValue].hasSameTypeAs (row.text)) << where;
        EXPECT_EQ (node[id.FriendlyValue], row.text) << where << ": " << node[id.FriendlyValue].toString();

        EXPECT_EQ (node.hasProperty (id.Units), row.units != nullptr) << where;
        if (row.units != nullptr)
        {
            EXPECT_EQ (node[id.Units].toString(), row.units) << where;
        }

        // Checked in both directions: a reciprocal must appear where the row has one and must be
        // absent everywhere else.
        EXPECT_EQ (node.hasProperty (id.InverseFriendlyValue), row.inverse != nullptr) << where;
        if (row.inverse != nullptr)
        {
            EXPECT_EQ (node[id.InverseFriendlyValue].toString(), row.inverse) << where;
            EXPECT_EQ (node[id.InverseUnits].toString(), "Pa/V") << where;
        }
    }

    EXPECT_EQ (transducer.getNumChildren(), index) << scenario;
}

// Optionally reports where the bit stream stood after decoding. The position has to be copied out
// here because the TEDS object that owns the stream ends with this function.
juce::ValueTree decode (const juce::MemoryBlock& block, int* finalPosition = nullptr)
{
    TEDS teds (block);
    juce::ValueTree tree;
    EXPECT_TRUE (teds.createTree (tree).wasOk());

    if (finalPosition != nullptr)
        *finalPosition = teds.bitstream.position;

    return tree;
}

// A missing node gives an invalid tree, which has no children, so callers see a count of 0 instead
// of a crash.
juce::ValueTree transducersOf (const juce::ValueTree& tree) { return tree.getChildWithName (id.Transducers); }
} // namespace

TEST (TEDSTemplate27, HandBuiltBlocksDecodeToTheirValues)
{
    struct Case
    {
        const char* name;
        TedsBits bits;
        int fieldCount;
        int templateBits;
    };

    // Not const, because the blocks are filled below. Each builder starts as 128 zero bytes, which
    // leaves room for the longer template and makes the header after it read as selector 0 with
    // template id 0.
    Case cases[] = { { "every select bit 0", {}, 11, 96 }, { "every select bit 1", {}, 24, 186 } };
    cases[0].bits.skip (64);
    cases[1].bits.skip (64);
    putTemplate (cases[0].bits, everySelectZero);
    putTemplate (cases[1].bits, everySelectOne);

    // Checks the tables themselves, so that a mistyped width shows up here and not only as a
    // puzzling position further down.
    EXPECT_EQ (bitsOf (everySelectZero), 96);
    EXPECT_EQ (bitsOf (everySelectOne), 186);

    for (auto& c : cases)
    {
        int position = 0;
        const auto tree = decode (c.bits.data(), &position);
        const auto transducers = transducersOf (tree);

        ASSERT_EQ (transducers.getNumChildren(), 1) << c.name;
        const auto transducer = transducers.getChild (0);
        EXPECT_TRUE (transducer.hasType (id.Transducer)) << c.name;
        EXPECT_EQ (transducer[id.TransducerName].toString(), microphone) << c.name;
        EXPECT_EQ (transducer.getNumChildren(), c.fieldCount) << c.name;

        // The template, then the next selector and template id (0, which ends the loop).
        EXPECT_EQ (position, 64 + 10 + c.templateBits + 10) << c.name;

        // The two tables are arrays of different lengths and so of different types, which is why
        // the choice is made by a branch and not by a member of Case.
        if (c.fieldCount == 11)
            expectFields (transducer, everySelectZero, c.name);
        else
            expectFields (transducer, everySelectOne, c.name);
    }
}

TEST (TEDSTemplate27, DecodeLoopStopsOnForeignSelectorsAndTemplates)
{
    struct Case
    {
        const char* name;
        TedsBits bits;
        int transducers;
        int position;
    };

    // Returns a new builder by value on each call: the deduced return type drops the reference
    // that skip returns, so the temporary is copied before it is destroyed.
    const auto afterBasic = []
    { return TedsBits().skip (64); };

    // The final position tells where the loop stopped. A selector other than 0 ends it after 2
    // bits, at 66, before the template id is read. An unknown template id ends it after 10 bits,
    // at 74. Each good template adds 10 bits of header plus its body, so two short ones followed
    // by a zero header end at 64 + 212 + 10 = 286.
    Case cases[] = {
        { "selector 1", afterBasic().put (1, 2).put (0, 8).put (27, 8), 0, 66 },
        { "selector 2", afterBasic().put (2, 2).put (27, 8), 0, 66 },
        { "selector 3", afterBasic().put (3, 2).put (27, 8), 0, 66 },
        { "template 25, a template 27 after it is not read", afterBasic().put (0, 2).put (25, 8).put (0, 2).put (27, 8), 0, 74 },
        { "first template id 0", afterBasic(), 0, 74 },
        { "template 27 then template 26", afterBasic(), 1, 64 + 10 + 96 + 10 },
        { "two template-27 blocks", afterBasic(), 2, 64 + 2 * (10 + 96) + 10 },
        { "two template-27 blocks then selector 1", afterBasic(), 2, 64 + 2 * (10 + 96) + 2 },
        { "a full and a short template-27 block", afterBasic(), 2, 64 + 10 + 186 + 10 + 96 + 10 },
    };

    // These indices follow the order of the table above, so a row inserted before them means
    // renumbering here and in the mixed check below.
    putTemplate (cases[5].bits, everySelectZero).put (0, 2).put (26, 8);
    putTemplate (putTemplate (cases[6].bits, everySelectZero), everySelectZero);
    putTemplate (putTemplate (cases[7].bits, everySelectZero), everySelectZero).put (1, 2).put (27, 8);
    // The inner call runs first, so the full template comes before the short one. The second can
    // decode correctly only if the first consumed exactly its own 186 bits.
    putTemplate (putTemplate (cases[8].bits, everySelectOne), everySelectZero);

    for (auto& c : cases)
    {
        int position = 0;
        const auto tree = decode (c.bits.data(), &position);

        ASSERT_EQ (tree.getNumChildren(), 6) << c.name;
        EXPECT_TRUE (tree.getChild (5).hasType (id.Transducers)) << c.name;
        EXPECT_EQ (tree.getChild (5).getNumChildren(), c.transducers) << c.name;
        EXPECT_EQ (position, c.position) << c.name;

        for (const auto& transducer : tree.getChild (5))
            EXPECT_EQ (transducer[id.TransducerName].toString(), microphone) << c.name;
    }

    // The second block of the mixed case has its own fields.
    const auto mixed = transducersOf (decode (cases[8].bits.data()));
    expectFields (mixed.getChild (0), everySelectOne, "mixed, first");
    expectFields (mixed.getChild (1), everySelectZero, "mixed, second");
}

TEST (TEDSTemplate27, ShortBlockReadsZerosPastItsEnd)
{
    // 16 bytes: the template starts at bit 74 and runs past bit 127.
    TedsBits bits (16);
    // Writes up to bit 100 of 128; the remaining bits stay zero. The first three fields thus hold
    // real values, while the calibration date, in bits 116 to 131, straddles the end of the block.
    bits.skip (64).put (0, 2).put (27, 8).put (0, 1).put (5000, 16).put (100, 8).put (2, 2);

    int position = 0;
    const auto transducers = transducersOf (decode (bits.data(), &position));

    ASSERT_EQ (transducers.getNumChildren(), 1);
    const auto fields = transducers.getChild (0);
    ASSERT_EQ (fields.getNumChildren(), 11);
    EXPECT_EQ (fields.getChild (0)[id.FriendlyValue].toString(), "2.71801e-05");
    EXPECT_EQ (fields.getChild (1)[id.FriendlyValue].toString(), "10.917");
    EXPECT_EQ (fields.getChild (2)[id.FriendlyValue].toString(), "200 V");

    // These fields read 0 both from the unused bits of the block and from beyond its end.
    for (int i = 3; i < 11; ++i)
        EXPECT_EQ (fields.getChild (i)[id.FieldValue], juce::var (0)) << fields.getChild (i)[id.Description].toString();

    // No second header is added to the sum: at bit 170 the stream is past the block's 128 bits, so
    // the loop ends without reading another selector.
    EXPECT_EQ (position, 64 + 10 + 96);
}

TEST (TEDSTemplate27, DescriptionPropertiesInTheirOrder)
{
    const TEDS::Template27 description;
    const juce::ValueTree& fields = description;

    ASSERT_TRUE (fields.hasType (id.Fields));
    // Ten fields common to every block plus three select cases, each of which counts as one child
    // whatever it contains.
    ASSERT_EQ (fields.getNumChildren(), 13);

    // The child of a select case is chosen by the bit read: child 0 for a 0, child 1 for a 1.
    for (int i : { 0, 3, 7 })
    {
        const auto select = fields.getChild (i);
        ASSERT_TRUE (select.hasType (id.SelectCase)) << i;
        ASSERT_EQ (select.getNumChildren(), 2) << i;
        EXPECT_TRUE (select.getChild (0).hasType (id.Fields)) << i;
        EXPECT_TRUE (select.getChild (1).hasType (id.Fields)) << i;
    }

    // A 0 at these two selects adds no fields, whereas the first select has fields on both sides.
    // That gives the totals of 10 + 1 = 11 and 10 + 4 + 1 + 9 = 24 nodes.
    EXPECT_EQ (fields.getChild (3).getChild (0).getNumChildren(), 0);
    EXPECT_EQ (fields.getChild (7).getChild (0).getNumChildren(), 0);

    // Joins the property names in stored order, so one string comparison catches a missing, an
    // extra or a moved property.
    const auto names = [] (const juce::ValueTree& f)
    {
        juce::StringArray list;

        for (int i = 0; i < f.getNumProperties(); ++i)
            list.add (f.getPropertyName (i).toString());

        return list.joinIntoString (",");
    };

    // One sample of each shape: a1 is the sensitivity, with tolerance and inverse units, c1 the
    // test gain, with a linear step, and e6 the first resonance frequency.
    const auto a1 = fields.getChild (0).getChild (0).getChild (0);
    const auto c1 = fields.getChild (3).getChild (1).getChild (0);
    const auto e6 = fields.getChild (7).getChild (1).getChild (5);

    EXPECT_EQ (names (a1), "Property,Description,BitLength,FieldType,StartValue,TolerancePercent,Units,InverseUnits");
    EXPECT_EQ (names (c1), "Property,Description,BitLength,FieldType,StartValue,Step,Units");
    EXPECT_EQ (names (fields.getChild (5)), "Property,Description,BitLength,FieldType,Enumeration");
    EXPECT_EQ (names (fields.getChild (11)), "Property,Description,BitLength,Units");
    EXPECT_EQ (names (fields.getChild (12)), "Property,Description,BitLength");

    // Whole-number start values of the test gain and two filter rows are integers.
    EXPECT_TRUE (c1[id.StartValue].isInt());
    EXPECT_TRUE (fields.getChild (7).getChild (1).getChild (3)[id.StartValue].isInt());
    EXPECT_TRUE (fields.getChild (7).getChild (1).getChild (4)[id.StartValue].isInt());
    EXPECT_TRUE (e6[id.StartValue].isDouble());
    EXPECT_TRUE (a1[id.StartValue].isDouble());
}
