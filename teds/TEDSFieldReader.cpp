// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"

#include <charconv>
#include <string>

namespace
{
// A double as juce::String writes it (the stream's general format, six significant
// digits, "." for the point), without building a stream for each number.
juce::String numberText (double value)
{
    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 6).ptr;
    return juce::String (buffer, (size_t) (end - buffer));
}

// Characters of a text field, lowest bits first. Only the first 32 bits of a
// field are kept, so characters above them read as code 0.
juce::uint32 characterCode (juce::uint32 raw, int index, int width)
{
    // The product is 64-bit so that a large index cannot overflow. A shift of 32 or more is
    // undefined for a 32-bit value, hence the test below.
    const auto shift = (juce::int64) index * width;
    return shift >= 32 ? 0u : (raw >> shift) & ((1u << width) - 1u);
}

// Both character sets are ASCII, so the text is put together as bytes.
juce::String chr5Text (juce::uint32 raw, int bitLength)
{
    std::string text;

    for (int k = 0; k < bitLength / 5; ++k)
        text += TEDS::chr5Values[characterCode (raw, k, 5)];

    return juce::String (text.data(), text.size());
}

juce::String asciiText (juce::uint32 raw, int bitLength)
{
    std::string text;

    for (int k = 0; k < bitLength / 7; ++k)
        if (const auto code = characterCode (raw, k, 7); code != 0)
            text += (char) code;

    return juce::String (text.data(), text.size());
}

// Falls back to the number itself when there is no list, no entry for the value, or an empty
// entry. A 2-bit field with three texts shows 3 as "3".
juce::String enumerationText (const juce::var& texts, juce::int32 value)
{
    if (const auto* list = texts.getArray())
    {
        if (juce::isPositiveAndBelow (value, list->size()))
        {
            const auto text = list->getReference (value).toString();

            if (text.isNotEmpty())
                return text;
        }
    }

    return juce::String (value);
}

bool isScaled (int fieldType)
{
    return fieldType == TEDS::linearField || fieldType == TEDS::logarithmicField;
}

double scaledValue (const juce::ValueTree& field, int fieldType, juce::int32 value)
{
    const auto& id = TEDS::ids();
    const double startValue = field[id.StartValue];

    // With start 0 and step 0.01, a raw value of 150 gives 1.5.
    if (fieldType == TEDS::linearField)
        return startValue + (double) field[id.Step] * value;

    // Constant relative resolution: each step multiplies by 1 + twice the tolerance.
    const auto base = 1.0 + 2.0 * ((double) field[id.TolerancePercent] * 0.01);
    // With start 0.35 and tolerance 1.75 the base is 1.035: raw 0 gives 0.35 and raw 1 gives
    // 0.36225.
    return startValue * std::pow (base, (double) value);
}
} // namespace

void TEDS::Bitstream::readFields (const juce::ValueTree& fields, juce::ValueTree& out)
{
    TreeBuilder builder (out, {});
    readFields (fields, builder);
}

void TEDS::Bitstream::readFields (const juce::ValueTree& fields, FieldReceiver& receiver)
{
    const auto& id = ids();

    for (const auto& d : fields)
    {
        if (d.hasType (id.Field))
        {
            readField (d, receiver);
        }
        else if (d.hasType (id.SelectCase))
        {
            // One bit picks the case; a case that is not there yields nothing.
            const auto selected = readBits (1, "Case select");
            const auto chosen = d.getChild ((int) selected);

            if (chosen.isValid())
                readFields (chosen, receiver);
        }
    }
}

void TEDS::Bitstream::readField (const juce::ValueTree& field, FieldReceiver& receiver)
{
    const auto& id = ids();
    const int bitLength = field[id.BitLength];
    const auto raw = readBits (bitLength, "Field");
    DecodedField decoded { field, (juce::int32) raw, friendlyValue (field, raw) };

    const int fieldType = field[id.FieldType];

    if (isScaled (fieldType))
    {
        if (const auto* units = field.getPropertyPointer (id.Units))
            decoded.units = units;

        const auto v = scaledValue (field, fieldType, (juce::int32) raw);

        if (const auto* inverseUnits = field.getPropertyPointer (id.InverseUnits); inverseUnits != nullptr && v != 0.0)
        {
            decoded.inverseFriendlyValue = numberText (1.0 / v);
            decoded.inverseUnits = inverseUnits;
        }
    }

    receiver.fieldDecoded (decoded);
}

juce::var TEDS::Bitstream::friendlyValue (const juce::ValueTree& field, juce::uint32 raw)
{
    const auto& id = ids();
    const int bitLength = field[id.BitLength];
    const int fieldType = field[id.FieldType];
    const auto value = (juce::int32) raw;

    switch (fieldType)
    {
        case integerField:
            return value;
        case chr5Field:
            return chr5Text (raw, bitLength);
        case asciiField:
            return asciiText (raw, bitLength);
        case dateField:
            return dateText (value);
        case linearField:
        case logarithmicField:
            return numberText (scaledValue (field, fieldType, value));
        case enumerationField:
            return enumerationText (field[id.Enumeration], value);
        case onOffField:
            return raw != 0 ? "On" : "Off";
        case voidField:
        default:
            return {};
    }
}

juce::String TEDS::Bitstream::dateText (juce::int32 daysSince1998)
{
    // The calendar date of a day count, from Howard Hinnant's civil_from_days.
    // Local midnight plus whole days would shift by an hour across a change of
    // summer time and show the day before in some zones.
    constexpr juce::int64 daysFrom1970To1998 = 10227;
    const auto z = (juce::int64) daysSince1998 + daysFrom1970To1998 + 719468;
    const auto era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = z - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto mp = (5 * dayOfYear + 2) / 153;
    const auto day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const auto month = mp < 10 ? mp + 3 : mp - 9; // 1 to 12
    const auto year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    juce::String text;
    text.preallocateBytes (24);
    text << (int) day << ' ' << juce::Time::getMonthName ((int) month - 1, true) << ' ' << (juce::int64) year;
    return text.trimEnd();
}
