// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"
#include "tests/support/TedsBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

using vorn::test::TedsBits;

namespace
{
// The tests describe fields as ValueTrees, pack raw values into a block with TedsBits and let
// TEDS::Bitstream decode them. Decoded joins these steps and keeps both the output nodes and the
// stream, so a test can check the texts as well as the number of bits consumed. Most tests walk a
// table of cases and print the case name on failure. Date tests also switch the process's time
// zone, because a day count must give the same text everywhere.
const TEDS::Identifiers& id = TEDS::ids();

// Builds the smallest field description the tests need. Without a fieldType the property stays
// absent, which is a different input from type 0; the integer test covers both.
juce::ValueTree field (int bitLength, std::optional<int> fieldType = {})
{
    juce::ValueTree f (id.Field);
    f.setProperty (id.Property, "%Test", nullptr);
    f.setProperty (id.Description, "Test field", nullptr);
    f.setProperty (id.BitLength, bitLength, nullptr);

    if (fieldType)
        f.setProperty (id.FieldType, *fieldType, nullptr);

    return f;
}

juce::ValueTree fieldsOf (std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree list (id.Fields);

    // A ValueTree node has at most one parent, so each list needs freshly built children. A node
    // shared between two lists would not stay in both.
    for (const auto& c : children)
        list.appendChild (c, nullptr);

    return list;
}

/** Reads one description from a block and keeps the nodes and the bits used. */
struct Decoded
{
    Decoded (const juce::ValueTree& fields, const juce::MemoryBlock& block)
        : stream (block)
    {
        // Reading belongs in the body: by then both stream and out are constructed, although out
        // is declared last.
        stream.readFields (fields, out);
    }

    // Packs raw at the start of a zeroed block, using the field's own width. The width is capped
    // at 64 because TedsBits::put takes no more; a 70-bit field gets 64 bits from raw and reads
    // zeros for the rest.
    Decoded (const juce::ValueTree& oneField, juce::uint64 raw)
        : Decoded (fieldsOf ({ oneField }), TedsBits().put (raw, juce::jmin (64, (int) oneField[id.BitLength])).data())
    {
    }

    // If nothing was decoded this is an invalid tree, and text() is then empty instead of failing.
    juce::ValueTree node() const { return out.getChild (0); }
    juce::String text() const { return node()[id.FriendlyValue].toString(); }

    // Its position starts at the first bit, so after the read it equals the number of bits the
    // description consumed.
    TEDS::Bitstream stream;
    juce::ValueTree out { "Out" };
};

/** Pins the process's time zone for one scope. */
class ScopedTimeZone
{
public:
    // Changes the environment of the whole process, so nothing else may depend on local time while
    // an instance lives. tzset makes the C library take up the new value.
    explicit ScopedTimeZone (const char* zone)
    {
        // The old value is copied into a string, since the pointer from getenv may not survive the
        // setenv that follows.
        if (const auto* old = std::getenv ("TZ"))
            previous = old;

        ::setenv ("TZ", zone, 1);
        ::tzset();
    }

    ~ScopedTimeZone()
    {
        if (previous)
            ::setenv ("TZ", previous->c_str(), 1);
        else
            ::unsetenv ("TZ");

        ::tzset();
    }

private:
    // Empty when TZ was not set at all; the destructor then removes the variable instead of
    // leaving it with some value.
    std::optional<std::string> previous;
};
} // namespace

// Linear fields give start + step * raw, logarithmic ones start * (1 + 2 * tolerance / 100) ^ raw.
// With start 0.35, tolerance 1.75 and raw 100 that is 0.35 * 1.035 ^ 100, shown as 10.917. Texts
// carry six significant digits.
TEST (TEDSFieldReader, ScaledFieldTexts)
{
    struct Case
    {
        const char* name;
        int fieldType;
        int bitLength;
        // The second number is the step of a linear field or the tolerance in percent of a
        // logarithmic one.
        double startValue, stepOrTolerance;
        juce::uint64 raw;
        const char* units;        // nullptr: the field has none
        const char* inverseUnits; // nullptr: the field has none
        const char* text;
        const char* inverseText; // nullptr: no reciprocal on the node
    };

    const Case cases[] = {
        { "log, smallest sensitivity", TEDS::logarithmicField, 16, 0.00001, 0.01, 0, "V/Pa", "Pa/V", "1e-05", "100000" },
        { "log, reference frequency raw 100", TEDS::logarithmicField, 8, 0.35, 1.75, 100, "Hz", nullptr, "10.917", nullptr },
        { "log, six significant digits", TEDS::logarithmicField, 8, 1, 0.15, 255, "Hz", nullptr, "2.14653", nullptr },
        { "linear test gain", TEDS::linearField, 10, 0, 0.01, 250, "dB", nullptr, "2.5", nullptr },
        { "linear exactly 0 has no reciprocal", TEDS::linearField, 10, 0, 0.01, 0, "dB", "1/dB", "0", nullptr },
        { "linear whole number", TEDS::linearField, 4, 2000, 0, 3, "", nullptr, "2000", nullptr },
        { "linear large number", TEDS::linearField, 4, 1234567, 0, 0, nullptr, nullptr, "1.23457e+06", nullptr },
        { "linear 32-bit raw enters signed", TEDS::linearField, 32, 0, 1, 0xffffffff, nullptr, "1/x", "-1", "-1" },
        { "log base overflows to infinity", TEDS::logarithmicField, 32, 1, 1000, 0x7fffffff, nullptr, "x", "inf", "0" },
    };

    for (const auto& c : cases)
    {
        auto f = field (c.bitLength, c.fieldType);
        f.setProperty (id.StartValue, c.startValue, nullptr);
        // The two scales read their second parameter from different properties, so the field type
        // decides which one is set.
        f.setProperty (c.fieldType == TEDS::linearField ? id.Step : id.TolerancePercent, c.stepOrTolerance, nullptr);

        if (c.units != nullptr)
            f.setProperty (id.Units, c.units, nullptr);

        if (c.inverseUnits != nullptr)
            f.setProperty (id.InverseUnits, c.inverseUnits, nullptr);

        const Decoded d (f, c.raw);
        const auto node = d.node();

        EXPECT_EQ (d.text(), c.text) << c.name;
        EXPECT_EQ (node.hasProperty (id.Units), c.units != nullptr) << c.name;

        if (c.units != nullptr)
        {
            EXPECT_EQ (node[id.Units].toString(), c.units) << c.name;
        }

        // A reciprocal needs inverse units in the description and a value other than 0. Raw 0 with
        // start 0 therefore has none despite its "1/dB", while an infinite value does have one,
        // "0". The assertion ends the test before a missing property is read.
        ASSERT_EQ (node.hasProperty (id.InverseFriendlyValue), c.inverseText != nullptr) << c.name;
        // The inverse units appear only together with the reciprocal, never alone.
        EXPECT_EQ (node.hasProperty (id.InverseUnits), c.inverseText != nullptr) << c.name;

        if (c.inverseText != nullptr)
        {
            EXPECT_EQ (node[id.InverseFriendlyValue].toString(), c.inverseText) << c.name;
            EXPECT_EQ (node[id.InverseUnits].toString(), c.inverseUnits) << c.name;
        }
    }
}

// Compares friendlyValue with the same formula computed here and turned into text by juce::String,
// over a wide range of raw values on both sides of zero.
TEST (TEDSFieldReader, ScaledTextsAreTheFrameworksTextsOfTheirNumbers)
{
    struct Scale
    {
        int fieldType;
        double startValue, stepOrTolerance;
    };

    const Scale scales[] = {
        { TEDS::logarithmicField, 0.00001, 0.01 },
        { TEDS::logarithmicField, 0.35, 1.75 },
        { TEDS::logarithmicField, 2000.0, 1 },
        { TEDS::logarithmicField, 0.005, 5 },
        { TEDS::logarithmicField, 1, 1000 },
        { TEDS::linearField, 0, 0.01 },
        { TEDS::linearField, 0.0, 0.000000001 },
        { TEDS::linearField, -3.5, 123.25 },
    };

    for (const auto& scale : scales)
    {
        auto f = field (32, scale.fieldType);
        f.setProperty (id.StartValue, scale.startValue, nullptr);
        f.setProperty (scale.fieldType == TEDS::linearField ? id.Step : id.TolerancePercent, scale.stepOrTolerance, nullptr);

        // The step of 7 gives 20001 raw values per scale and still hits 0 exactly, as 70000 is a
        // multiple of 7. With a tolerance of 1000 the base is 21, so the ends of this range also
        // cover infinity and underflow to 0.
        for (juce::int64 r = -70000; r <= 70000; r += 7)
        {
            const auto raw = (juce::int32) r;
            // Keep the grouping of the operations: another order can change the last bit of the
            // double and, near a rounding boundary, the text.
            const auto v = scale.fieldType == TEDS::linearField
                               ? scale.startValue + scale.stepOrTolerance * raw
                               : scale.startValue * std::pow (1.0 + 2.0 * (scale.stepOrTolerance * 0.01), (double) raw);

            // Negative values travel as their unsigned bit pattern, -7 as 4294967289, and must be
            // taken as signed again for a 32-bit field.
            ASSERT_EQ (TEDS::Bitstream::friendlyValue (f, (juce::uint32) raw).toString(), juce::String (v)) << raw;
        }
    }
}

// Fixes the order as well as the set of properties. Raw 1000 gives a value other than 0 and both
// units are set, so the node carries all the optional properties too.
TEST (TEDSFieldReader, OutputNodeHoldsItsPropertiesInOrder)
{
    auto f = field (16, TEDS::logarithmicField);
    f.setProperty (id.StartValue, 0.00001, nullptr);
    f.setProperty (id.TolerancePercent, 0.01, nullptr);
    f.setProperty (id.Units, "V/Pa", nullptr);
    f.setProperty (id.InverseUnits, "Pa/V", nullptr);

    const Decoded d (f, 1000);
    const auto node = d.node();
    const juce::Identifier expected[] = { id.Property, id.Description, id.FieldValue, id.FriendlyValue,
                                          id.Units, id.InverseFriendlyValue, id.InverseUnits };

    // FieldValue is used twice: as the type of the output node and as the name of the property
    // holding the raw number.
    ASSERT_TRUE (node.hasType (id.FieldValue));
    // Must stop the test on a mismatch, because the loop below indexes expected by the node's
    // property count.
    ASSERT_EQ (node.getNumProperties(), (int) std::size (expected));

    for (int i = 0; i < node.getNumProperties(); ++i)
        EXPECT_EQ (node.getPropertyName (i), expected[i]) << "property " << i;

    EXPECT_EQ (node[id.Property].toString(), "%Test");
    EXPECT_EQ (node[id.Description].toString(), "Test field");
    EXPECT_EQ (node[id.FieldValue], juce::var (1000));
}

// The raw value is a zero-based index into the list. Where the list gives no text, the number
// itself becomes the text: raw 3 with three entries shows "3".
TEST (TEDSFieldReader, EnumerationTexts)
{
    juce::Array<juce::var> sensitivities { "No default", "Low sensitivity", "High sensitivity" };
    juce::Array<juce::var> withGap { "First", "", "Third" };

    struct Case
    {
        const char* name;
        juce::var list;
        int bitLength;
        juce::uint64 raw;
        const char* text;
    };

    const Case cases[] = {
        { "listed value", sensitivities, 2, 1, "Low sensitivity" },
        { "first value", sensitivities, 2, 0, "No default" },
        { "beyond the list", sensitivities, 2, 3, "3" },
        { "empty text", withGap, 2, 1, "1" },
        { "no list", juce::var(), 2, 2, "2" },
        { "a text instead of a list", juce::var ("Free"), 2, 0, "0" },
        { "negative 32-bit raw", sensitivities, 32, 0x80000000, "-2147483648" },
    };

    for (const auto& c : cases)
    {
        auto f = field (c.bitLength, TEDS::enumerationField);

        // A void list leaves the property off the field, so that case tests a description without
        // any enumeration.
        if (! c.list.isVoid())
            f.setProperty (id.Enumeration, c.list, nullptr);

        const Decoded d (f, c.raw);
        EXPECT_EQ (d.text(), c.text) << c.name;
        EXPECT_FALSE (d.node().hasProperty (id.Units)) << c.name;
    }
}

// Characters are packed from the lowest bits up, 5 or 7 bits each, and bits that do not fill a
// whole character are dropped. The position must still advance by the full field width, or the
// next field would be read from the wrong place.
TEST (TEDSFieldReader, CharacterTexts)
{
    struct Case
    {
        const char* name;
        int fieldType;
        int bitLength;
        juce::uint64 raw;
        juce::String text;
    };

    // Packs codes as the reader expects them: { 3, 1, 2 } becomes 3 + (1 << 5) + (2 << 10) = 2083,
    // which reads back as "CAB".
    const auto chr5 = [] (std::initializer_list<int> codes)
    {
        juce::uint64 raw = 0;
        int shift = 0;

        for (auto code : codes)
        {
            raw |= (juce::uint64) code << shift;
            shift += 5;
        }

        return raw;
    };

    const Case cases[] = {
        { "Chr5 lowest bits first", TEDS::chr5Field, 15, chr5 ({ 3, 1, 2 }), "CAB" },
        { "Chr5 punctuation", TEDS::chr5Field, 15, chr5 ({ 27, 30, 31 }), ",_@" },
        { "Chr5 partial character ignored", TEDS::chr5Field, 14, chr5 ({ 1, 2, 3 }), "AB" },
        { "Chr5 under 5 bits", TEDS::chr5Field, 4, 0xf, "" },
        // Only 32 bits are kept: the seventh character has 2 of its bits, the eighth none.
        { "Chr5 wider than 32 bits", TEDS::chr5Field, 40, 0xffffffffffull, "@@@@@@C " },
        { "ASCII code 0 adds nothing", TEDS::asciiField, 14, 65u << 7, "A" },
        { "ASCII lowest bits first", TEDS::asciiField, 21, 'H' | ('i' << 7) | ('!' << 14), "Hi!" },
        { "ASCII under 7 bits", TEDS::asciiField, 6, 0x3f, "" },
        { "ASCII wider than 32 bits", TEDS::asciiField, 70, 'T' | ('E' << 7) | ('D' << 14) | ('S' << 21), "TEDS" },
    };

    for (const auto& c : cases)
    {
        const Decoded d (field (c.bitLength, c.fieldType), c.raw);
        EXPECT_EQ (d.text(), c.text) << c.name;
        EXPECT_EQ (d.stream.position, c.bitLength) << c.name;
    }
}

TEST (TEDSFieldReader, IntegerOnOffAndVoidValues)
{
    struct Case
    {
        const char* name;
        std::optional<int> fieldType;
        int bitLength;
        juce::uint64 raw;
        // Void means that FriendlyValue is present on the node but holds no value.
        juce::var value;
    };

    const Case cases[] = {
        { "integer without a type", {}, 12, 4095, 4095 },
        { "integer type 0", TEDS::integerField, 11, 1234, 1234 },
        { "32-bit integer with its top bit set", TEDS::integerField, 32, 0x80000001, (int) 0x80000001 },
        { "zero-length field", TEDS::integerField, 0, 0, 0 },
        { "off", TEDS::onOffField, 1, 0, "Off" },
        { "on", TEDS::onOffField, 1, 1, "On" },
        { "on for any non-zero value", TEDS::onOffField, 3, 4, "On" },
        { "type 4 has no value", TEDS::voidField, 8, 200, juce::var() },
        { "unknown type 9 has no value", 9, 8, 200, juce::var() },
        { "negative type has no value", -1, 8, 200, juce::var() },
    };

    for (const auto& c : cases)
    {
        auto f = field (c.bitLength, c.fieldType);
        f.setProperty (id.Units, "days", nullptr); // only scaled fields carry units

        const Decoded d (f, c.raw);
        const auto node = d.node();

        // A missing property also reads as void, so without this check the cases with no value
        // would pass on a node that lacks it.
        ASSERT_TRUE (node.hasProperty (id.FriendlyValue)) << c.name;
        // Comparing vars converts between types, a number being equal to its own text; the type is
        // therefore checked separately.
        EXPECT_TRUE (node[id.FriendlyValue].hasSameTypeAs (c.value)) << c.name;
        EXPECT_EQ (node[id.FriendlyValue], c.value) << c.name;
        // The raw number is kept as a signed 32-bit integer whatever the type, even where there is
        // no friendly value: 0x80000001 is stored as -2147483647.
        EXPECT_EQ (node[id.FieldValue], juce::var ((int) (juce::int32) (juce::uint32) c.raw)) << c.name;
        EXPECT_FALSE (node.hasProperty (id.Units)) << c.name;
        // Types without a value still consume their bits, so the fields behind them stay aligned.
        EXPECT_EQ (d.stream.position, c.bitLength) << c.name;
    }
}

TEST (TEDSFieldReader, SelectCasesReadOneBitThenTheChosenCase)
{
    // The order matters: child 0 is the case for bit 0, child 1 the case for bit 1.
    const auto twoCases = [] (juce::ValueTree first, juce::ValueTree second)
    {
        juce::ValueTree select (id.SelectCase);
        select.appendChild (first, nullptr);
        select.appendChild (second, nullptr);
        return select;
    };

    auto named = [] (const char* name, int bitLength)
    {
        auto f = field (bitLength);
        f.setProperty (id.Property, name, nullptr);
        return f;
    };

    // Bit 1 asks this node for a second case that it does not have.
    juce::ValueTree onlyOneCase (id.SelectCase);
    onlyOneCase.appendChild (fieldsOf ({ named ("a", 3) }), nullptr);

    struct Case
    {
        const char* name;
        juce::ValueTree fields;
        juce::uint64 bits;
        juce::StringArray properties;
        int bitsUsed;
    };

    // The bits are used from the lowest up, so in 0b11 the first 1 answers the outer select and
    // the second the inner one. Together with the 6 bits of inner1 that makes 8. Sums in the last
    // column start with the select bit.
    const Case cases[] = {
        { "bit 0 picks the first case", fieldsOf ({ twoCases (fieldsOf ({ named ("a", 3) }), fieldsOf ({ named ("b", 5), named ("c", 2) })), named ("after", 4) }), 0b0, { "a", "after" }, 1 + 3 + 4 },
        { "bit 1 picks the second case", fieldsOf ({ twoCases (fieldsOf ({ named ("a", 3) }), fieldsOf ({ named ("b", 5), named ("c", 2) })), named ("after", 4) }), 0b1, { "b", "c", "after" }, 1 + 5 + 2 + 4 },
        { "an empty case consumes only its bit", fieldsOf ({ twoCases (juce::ValueTree (id.Fields), fieldsOf ({ named ("b", 5) })) }), 0b0, {}, 1 },
        { "a missing case consumes only its bit", fieldsOf ({ onlyOneCase, named ("after", 2) }), 0b1, { "after" }, 1 + 2 },
        { "nested cases", fieldsOf ({ twoCases (juce::ValueTree (id.Fields), fieldsOf ({ twoCases (fieldsOf ({ named ("inner0", 2) }), fieldsOf ({ named ("inner1", 6) })) })) }), 0b11, { "inner1" }, 1 + 1 + 6 },
        { "other child types are skipped", fieldsOf ({ juce::ValueTree ("Comment"), named ("a", 3), juce::ValueTree (id.FieldValue) }), 0b0, { "a" }, 3 },
    };

    for (const auto& c : cases)
    {
        const Decoded d (c.fields, TedsBits().put (c.bits, 8).data());

        juce::StringArray properties;

        // Collects the names of the decoded fields in output order. A select leaves no node of its
        // own, only those of its chosen case.
        for (const auto& node : d.out)
            properties.add (node[id.Property].toString());

        EXPECT_EQ (properties, c.properties) << c.name << ": " << properties.joinIntoString (",");
        EXPECT_EQ (d.stream.position, c.bitsUsed) << c.name;
    }
}

// Output is appended to the given tree, which is not cleared first; nested cases can thus write
// into the same list.
TEST (TEDSFieldReader, ReadFieldsAppendsAfterExistingChildren)
{
    TEDS::Bitstream stream (TedsBits().put (5, 4).data());
    juce::ValueTree out ("Out");
    out.appendChild (juce::ValueTree ("Existing"), nullptr);

    stream.readFields (fieldsOf ({ field (4) }), out);

    ASSERT_EQ (out.getNumChildren(), 2);
    EXPECT_TRUE (out.getChild (0).hasType ("Existing"));
    EXPECT_EQ (out.getChild (1)[id.FriendlyValue], juce::var (5));
}

// The raw value counts days from 1 Jan 1998, which is day 0. Raw 789 is 365 + 365 days to 1 Jan
// 2000 plus 59 more, hence 29 Feb 2000. A conversion through local midnight could slip to a
// neighbouring day where the clock changes.
TEST (TEDSFieldReader, DatesAreCalendarDaysInEveryTimeZone)
{
    struct Case
    {
        juce::uint64 raw;
        int bitLength;
        const char* text;
    };

    const Case cases[] = {
        { 0, 16, "1 Jan 1998" },
        { 31, 16, "1 Feb 1998" },
        { 181, 16, "1 Jul 1998" }, // after the change of summer time in either hemisphere
        { 364, 16, "31 Dec 1998" },
        { 365, 16, "1 Jan 1999" },
        { 789, 16, "29 Feb 2000" },
        { 65535, 16, "6 Jun 2177" },
        { 0xffffffff, 32, "31 Dec 1997" }, // a 32-bit raw value enters signed
        { (juce::uint32) -10227, 32, "1 Jan 1970" },
    };

    // UTC, a northern zone with summer time from March, and two southern zones
    // with summer time in January.
    const char* const zones[] = { "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                                  "NZST-12NZDT,M9.5.0,M4.1.0/3", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "HST10" };

    for (const auto* zone : zones)
    {
        // Lives for one pass of the loop, so the former zone is restored before the next one is
        // set.
        const ScopedTimeZone tz (zone);

        for (const auto& c : cases)
        {
            const Decoded d (field (c.bitLength, TEDS::dateField), c.raw);
            EXPECT_EQ (d.text(), c.text) << zone << ", raw " << c.raw;
        }
    }
}

// Calls dateText directly with the extreme day counts. The largest one lies 10227 days beyond what
// a 32-bit count from 1970 can hold, so a change of epoch needs wider arithmetic.
TEST (TEDSFieldReader, DatesAtTheEndsOfTheRangeStayWellFormed)
{
    // Proleptic Gregorian, with the year before 1 as 0.
    const std::pair<juce::int32, const char*> cases[] = {
        { std::numeric_limits<juce::int32>::min(), "23 Jun -5877613" },
        { std::numeric_limits<juce::int32>::max(), "11 Jul 5881608" },
    };

    for (const auto& [days, text] : cases)
        EXPECT_EQ (TEDS::Bitstream::dateText (days), juce::String (text)) << days;
}
