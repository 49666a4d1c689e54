// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/NumericProperties.h"

#include "app/session/MeterUnit.h"
#include "ids/Ids.h"
#include "teds/TEDS.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Kind = NumericProperties::Kind;
using Range = NumericProperties::Range;

constexpr auto infinity = std::numeric_limits<double>::infinity();
// Stands in wherever no valid BitsPerFrame is found, and is the frame size that the public
// checkTree() starts with.
constexpr int defaultFrameBits = 256;

struct Row
{
    // These are references, so the identifiers a row names must live as long as the table, which
    // is static.
    const juce::Identifier& nodeType;
    const juce::Identifier& property;
    Range range;
};

Range flag() { return { Kind::flag, 0.0, 1.0, {} }; }
Range whole (double minimum, double maximum) { return { Kind::whole, minimum, maximum, {} }; }
// The zero limits are never compared: check() tests a filled list first and returns from there. An
// empty list would leave a range that takes only 0.
Range oneOf (juce::Array<int> values) { return { Kind::whole, 0.0, 0.0, std::move (values) }; }
Range real (double minimum, double maximum) { return { Kind::real, minimum, maximum, {} }; }

// The table is built on the first call and not changed afterwards, so the pointers that find()
// hands out into it stay valid.
const std::vector<Row>& getTable()
{
    const auto& id = ids();

    // POSITION and WIDTH past the frame are limited to it in checkTree().
    static const std::vector<Row> table {
        { id.VornTyxSession, id.ClockSource, whole (1, 4) },
        { id.Input, id.MicGain, oneOf ({ 1, 10, 100 }) },
        { id.Input, id.ConstantCurrent, flag() },
        { id.Output, id.OutputLimitVolts, real (-infinity, infinity) },
        { id.HeadphoneModule, id.HeadphoneImpedanceSelect, whole (std::numeric_limits<juce::int32>::min(), std::numeric_limits<juce::int32>::max()) },
        { id.ControlRegister, id.CLOCK_SINK, flag() },
        { id.ControlRegister, id.OutputShiftEnabled, flag() },
        { id.ControlRegister, id.InputShiftEnabled, flag() },
        { id.ControlRegister, id.OutputShiftBits, whole (1, 7) },
        { id.ControlRegister, id.InputShiftBits, whole (1, 7) },
        { id.ControlRegister, id.OutputPhaseDelay, flag() },
        { id.ControlRegister, id.InputPhaseDelay, flag() },
        { id.ControlRegister, id.SCLK_POL, flag() },
        { id.ControlRegister, id.BitsPerFrame, oneOf ({ 64, 128, 256 }) },
        { id.ControlRegister, id.BitsPerWord, oneOf ({ 24, 32 }) },
        { id.ControlRegister, id.DebugOutput, flag() },
        { id.ControlRegister, id.LogicLevelToggle, flag() },
        { id.FsyncFormatRegister, id.POSITION, whole (0, infinity) },
        { id.FsyncFormatRegister, id.WIDTH, whole (1, infinity) },
        { id.ComboModule, id.AUX_OUTPUT, whole (0, 255) },
        { id.ComboModule, id.VARIABLE_DC_POWER_ENABLED, flag() },
        { id.ComboModule, id.TARGET_MILLIVOLTS, whole (0, 0x1fff) },
        { id.ComboModule, id.DC5V_POWER_ENABLED, flag() },
        { id.ComboModule, id.DC_CURRENT_RANGE, whole (0, 7) },
        { id.ComboModule, id.OVER_CURRENT_THRESHOLD_AMPERES, real (0.0, std::numeric_limits<double>::max()) },
        { id.ComboModule, id.OverCurrentDetected, flag() },
        { id.Settings, id.ShowTrayIcon, flag() },
        { id.Settings, id.ShowMainWindowOnDeviceArrival, flag() },
        { id.Settings, id.DiagnosticLoggingEnabled, flag() },
        { id.Settings, id.ShowInverseUnits, flag() },
        { id.Settings, id.AutoFirmwareUpdate, flag() },
        { id.InputGroup, id.Expanded, flag() },
        { id.InputGroup, id.MeterMode, whole (0, 1) },
        { id.InputGroup, TEDS::ids().Units, whole (MeterUnit::volts, MeterUnit::dBFS) },
        { id.OutputGroup, id.Expanded, flag() },
        { id.OutputGroup, id.MeterMode, whole (0, 1) },
        { id.OutputGroup, TEDS::ids().Units, whole (MeterUnit::volts, MeterUnit::dBFS) },
    };

    return table;
}

// The whole text is a decimal number: a sign, digits with or without a decimal point
// and, where allowed, an exponent; for real numbers also "inf" and "nan". Nothing
// else, not even a blank, so that a text counts as the number it shows.
bool isNumberText (const juce::String& text, bool allowExponent)
{
    auto p = text.getCharPointer();

    // At most one sign is skipped; in "--1" the second one is no digit and the text is refused.
    if (*p == '-' || *p == '+')
        ++p;

    // The words are compared after the sign, so "-inf" passes too. Where no exponent is allowed,
    // they fail further down for want of a digit.
    if (allowExponent)
    {
        const juce::String rest (p);

        if (rest.equalsIgnoreCase ("inf") || rest.equalsIgnoreCase ("infinity") || rest.equalsIgnoreCase ("nan"))
            return true;
    }

    // Counts the digits on both sides of the point together: "5." and ".5" pass, while "", "-" and
    // "." have none and are refused.
    int digits = 0;

    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        ++digits;

    if (*p == '.')
        for (++p; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;

    if (digits == 0)
        return false;

    if (allowExponent && (*p == 'e' || *p == 'E'))
    {
        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        // An exponent needs a digit of its own, so "1e" and "1e+" are refused.
        if (! juce::CharacterFunctions::isDigit (*p))
            return false;

        while (juce::CharacterFunctions::isDigit (*p))
            ++p;
    }

    // Whatever the steps above did not consume refuses the text: "12 V" stops at the blank,
    // "1.2.3" at the second point.
    return p.isEmpty();
}

std::optional<double> parseNumber (const juce::String& text, bool allowExponent)
{
    if (! isNumberText (text, allowExponent))
        return std::nullopt;

    // The reader moves the pointer it is given, so it needs a named one. It would also accept a
    // number followed by other text, which is why isNumberText() comes first.
    auto p = text.getCharPointer();
    return juce::CharacterFunctions::readDoubleValue (p);
}

std::optional<double> numberOf (const juce::var& value, bool allowExponent)
{
    // A bool therefore also satisfies a whole range: true for MeterMode comes out of check() as
    // the int 1.
    if (value.isBool())
        return (bool) value ? 1.0 : 0.0;

    if (value.isInt() || value.isInt64() || value.isDouble())
        return (double) value;

    if (value.isString())
        return parseNumber (value.toString(), allowExponent);

    // A void value ends here, which is what a tree returns for a property it does not have.
    return std::nullopt;
}

std::optional<bool> parseFlagWord (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString();

    if (text.equalsIgnoreCase ("true"))
        return true;

    if (text.equalsIgnoreCase ("false"))
        return false;

    return std::nullopt;
}

/** The frame size a TDM tree sets for its FSYNC fields. */
int getFrameBits (const juce::ValueTree& tdm)
{
    // Without a ControlRegister child this is an invalid tree, whose properties read as void; the
    // check then refuses the value and the default applies.
    const auto control = tdm.getChildWithName (ids().ControlRegister);
    // The result is used without a null test, so the table must keep its row for this property.
    const auto* range = NumericProperties::find (ids().ControlRegister, ids().BitsPerFrame);
    const auto checked = NumericProperties::check (*range, control.getProperty (ids().BitsPerFrame));
    // A size outside the list counts as none: "100" gives 256, "128" gives 128.
    return checked ? (int) *checked : defaultFrameBits;
}
} // namespace

//==============================================================================
const NumericProperties::Range* NumericProperties::find (const juce::Identifier& nodeType, const juce::Identifier& property)
{
    for (const auto& row : getTable())
        if (row.nodeType == nodeType && row.property == property)
            return &row.range;

    return nullptr;
}

std::optional<double> NumericProperties::toNumber (const juce::var& value)
{
    return numberOf (value, true);
}

std::optional<juce::var> NumericProperties::check (const Range& range, const juce::var& value)
{
    // The words are tried first because numberOf() knows only numbers; "1" is no word and goes on
    // to the number test.
    if (range.kind == Kind::flag)
        if (const auto word = parseFlagWord (value))
            return juce::var (*word);

    // An exponent makes a real number; a whole number is written without one.
    const auto number = numberOf (value, range.kind == Kind::real);

    // NaN has to go before the range tests: it is neither below a minimum nor above a maximum, so
    // a real range would let it through.
    if (! number || std::isnan (*number))
        return std::nullopt;

    const auto n = *number;

    switch (range.kind)
    {
        case Kind::flag:
            // The comparison is by value, so "1.0" gives true, while 0.5 and 2 are refused.
            if (n == 0.0 || n == 1.0)
                return juce::var (n == 1.0);

            return std::nullopt;

        case Kind::whole:
            // "16.0" passes and is returned as the int 16; "16.5" is refused.
            if (n != std::floor (n))
                return std::nullopt;

            if (! range.allowed.isEmpty())
            {
                for (auto allowed : range.allowed)
                    if ((double) allowed == n)
                        return juce::var (allowed);

                return std::nullopt;
            }

            // With an infinite maximum, 5000000000 passes this test and is then clamped to
            // 2147483647, as converting a double beyond the int range is undefined.
            if (n < range.minimum || n > range.maximum)
                return std::nullopt;

            // Ranges without a top (POSITION, WIDTH) are limited further by their user.
            return juce::var ((int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), n));

        case Kind::real:
            // Both limits are inclusive, so an infinite maximum admits infinity itself, while the
            // largest finite double as maximum refuses it.
            if (n < range.minimum || n > range.maximum)
                return std::nullopt;

            return juce::var (n);
    }

    return std::nullopt;
}

std::optional<juce::var> NumericProperties::check (const juce::Identifier& nodeType, const juce::Identifier& property,
                                                   const juce::var& value)
{
    if (const auto* range = find (nodeType, property))
        return check (*range, value);

    // The value keeps its type here, text included, so a result does not tell the caller that the
    // property is in the table.
    return value;
}

juce::String NumericProperties::describe (const juce::String& where, const juce::Identifier& property, const juce::var& value)
{
    return (where.isEmpty() ? juce::String() : where + " ") + property.toString() + "=\"" + value.toString() + "\"";
}

juce::ValueTree NumericProperties::checkTree (const juce::ValueTree& source, const juce::String& where, juce::StringArray& refused)
{
    return checkTree (source, where, refused, defaultFrameBits);
}

juce::ValueTree NumericProperties::checkTree (const juce::ValueTree& source, const juce::String& where, juce::StringArray& refused,
                                              int frameBits)
{
    const auto& id = ids();
    juce::ValueTree copy (source.getType());

    // The size is a by-value parameter: it reaches everything below this node, but not the node's
    // siblings.
    if (source.hasType (id.TDM))
        frameBits = getFrameBits (source);

    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto property = source.getPropertyName (i);
        const auto& value = source.getProperty (property);
        auto checked = check (source.getType(), property, value);

        // The FSYNC pulse lies inside its frame: past it, it is limited to it as the
        // module's encoder does (earlier builds saved such values).
        if (checked && source.hasType (id.FsyncFormatRegister))
        {
            // The range has already ensured the lower end, so only the top is cut. In a 64-bit
            // frame POSITION 100 becomes 63 and WIDTH 40 becomes 32.
            if (property == id.POSITION)
                checked = juce::jmin ((int) *checked, frameBits - 1);
            else if (property == id.WIDTH)
                checked = juce::jmin ((int) *checked, frameBits / 2);
        }

        // Entries are appended and the list is never cleared, so one list can collect the refusals
        // of several trees.
        if (checked)
            copy.setProperty (property, *checked, nullptr);
        else
            refused.add (describe (where, property, value));
    }

    // A node stays in the copy even when all its values were refused. Entries for children follow
    // those of their parent and carry the same where text.
    for (const auto& child : source)
        copy.appendChild (checkTree (child, where, refused, frameBits), nullptr);

    return copy;
}
