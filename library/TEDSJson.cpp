// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TEDSJson.h"

namespace
{
// The text's line end, as JUCE's streams write it.
constexpr const char* lineEnd = "\r\n";

void appendEscape (std::string& out, unsigned int code)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";

    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(code >> shift) & 0xf];
}
} // namespace

//==============================================================================
/** The text of a field that depends on its description alone: what comes before its
    value (as a Basic TEDS field and as a transducer's, from the indent of its "{"),
    and its units members. */
struct TEDSJson::FieldText
{
    FieldText (const juce::ValueTree& fieldDescription)
        : description (fieldDescription)
    {
        const auto& ids = TEDS::ids();
        const auto& property = description[ids.Property];

        basicHead = "    {\r\n      \"Property\": ";
        appendValue (basicHead, property);
        basicHead += ",\r\n      \"Value\": ";

        transducerHead = "        {\r\n          \"Property\": ";
        appendValue (transducerHead, property);
        transducerHead += ",\r\n          \"Description\": ";
        appendValue (transducerHead, description[ids.Description]);
        transducerHead += ",\r\n          \"Value\": ";

        if (const auto* units = description.getPropertyPointer (ids.Units))
        {
            unitsMember = ",\r\n          \"Units\": ";
            appendValue (unitsMember, *units);
        }

        if (const auto* inverseUnits = description.getPropertyPointer (ids.InverseUnits))
        {
            inverseUnitsMember = ",\r\n          \"InverseUnits\": ";
            appendValue (inverseUnitsMember, *inverseUnits);
        }
    }

    juce::ValueTree description;
    std::string basicHead, transducerHead, unitsMember, inverseUnitsMember;
};

/** The fixed texts of every field that the shared descriptions list, in their order. */
struct TEDSJson::FieldTexts
{
    FieldTexts (const juce::ValueTree& basicFields, const juce::ValueTree& templateFields)
    {
        add (basicFields);
        add (templateFields);
    }

    void add (const juce::ValueTree& fields)
    {
        for (const auto& d : fields)
        {
            if (d.hasType (TEDS::ids().Field))
                texts.emplace_back (d);
            else
                add (d);
        }
    }

    std::vector<FieldText> texts;
};

juce::Result TEDSJson::write (TEDS& teds, std::string& text)
{
    // Built once from the shared descriptions; a description from elsewhere has its
    // text made when it comes.
    static const FieldTexts shared (teds.basicTEDS, teds.template27.fields);

    std::string written;
    written.reserve (6144);
    TEDSJson writer (written, shared);

    if (const auto result = teds.decode (writer); result.failed())
        return result;

    writer.finish();
    text = std::move (written);
    return juce::Result::ok();
}

TEDSJson::TEDSJson (std::string& textToWrite, const FieldTexts& fieldTexts)
    : out (textToWrite)
    , texts (fieldTexts)
{
    out.append ("{\r\n");
    out += "  \"BasicTEDS\": [";
}

//==============================================================================
// Indents: the root's members at 2, the list elements at 4, their members at 6;
// a transducer's "Properties" elements at 8 and their members at 10.
void TEDSJson::transducerFound (const char* transducerName)
{
    if (inTransducers)
    {
        closeTransducer();
    }
    else
    {
        closeList (basicFields, 2);
        out += ",";
        out += lineEnd;
        out += "  \"Transducers\": [";
        inTransducers = true;
    }

    startElement (transducers, 4);
    out.append ("{\r\n");
    appendMember ("      \"TransducerName\": ", transducerName, false);
    appendSpaces (6);
    out += "\"Properties\": [";
    transducerFields = 0;
}

void TEDSJson::fieldDecoded (const TEDS::DecodedField& field)
{
    const auto& text = findText (field.description);

    if (! inTransducers)
    {
        separate (basicFields);
        out += text.basicHead;
        appendValue (out, field.friendlyValue);
        out += "\r\n    }";
        return;
    }

    separate (transducerFields);
    out += text.transducerHead;
    appendValue (out, field.friendlyValue);

    if (field.units != nullptr)
        out += text.unitsMember;

    if (field.inverseUnits != nullptr)
    {
        out += ",\r\n          \"InverseFriendlyValue\": ";
        appendQuoted (out, field.inverseFriendlyValue);
        out += text.inverseUnitsMember;
    }

    out += "\r\n        }";
}

const TEDSJson::FieldText& TEDSJson::findText (const juce::ValueTree& description)
{
    // The fields come in the order the descriptions list them, so the search starts
    // after the last one found.
    const auto& list = texts.texts;

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto index = (nextText + i) % list.size();

        if (list[index].description == description)
        {
            nextText = index + 1;
            return list[index];
        }
    }

    unlisted = std::make_unique<FieldText> (description);
    return *unlisted;
}

void TEDSJson::finish()
{
    if (inTransducers)
    {
        closeTransducer();
        closeList (transducers, 2);
    }
    else
    {
        closeList (basicFields, 2);
        out += ",";
        out += lineEnd;
        out += "  \"Transducers\": []";
    }

    out += lineEnd;
    out += "}";
}

//==============================================================================
void TEDSJson::startElement (int& count, int indent)
{
    separate (count);
    appendSpaces (indent);
}

void TEDSJson::separate (int& count)
{
    out.append (count++ == 0 ? std::string_view ("\r\n") : std::string_view (",\r\n"));
}

// An empty list stays "[]" on its line.
void TEDSJson::closeList (int count, int indent)
{
    if (count > 0)
    {
        out += lineEnd;
        appendSpaces (indent);
    }

    out += "]";
}

void TEDSJson::closeTransducer()
{
    closeList (transducerFields, 6);
    out += lineEnd;
    appendSpaces (4);
    out += "}";
}

void TEDSJson::appendMember (std::string_view indentedKey, const juce::var& value, bool last)
{
    out.append (indentedKey);
    appendValue (out, value);
    out.append (last ? std::string_view ("\r\n") : std::string_view (",\r\n"));
}

void TEDSJson::appendValue (std::string& out, const juce::var& value)
{
    if (value.isString())
        appendQuoted (out, value.toString());
    else if (value.isVoid())
        out += "null";
    else if (value.isBool())
        out += (bool) value ? "true" : "false";
    else if (value.isInt() || value.isInt64())
        out += std::to_string ((juce::int64) value);
    else // not given by the decoder; the formatter knows every other kind
        out += juce::JSON::toString (value, true, 15).toStdString();
}

void TEDSJson::appendSpaces (int count)
{
    out.append ((size_t) count, ' ');
}

void TEDSJson::appendQuoted (std::string& out, const juce::String& text)
{
    out += '"';

    for (auto t = text.getCharPointer();;)
    {
        // Runs of plain printable ASCII go in whole; the rest one character at a time.
        const auto* run = t.getAddress();
        auto* end = run;

        while (*end >= 32 && *end < 127 && *end != '"' && *end != '\\')
            ++end;

        out.append (run, (size_t) (end - run));
        t = juce::CharPointer_UTF8 (end);

        const auto c = (juce::uint32) t.getAndAdvance();

        switch (c)
        {
            case 0:
                out += '"';
                return;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c >= 0x10000)
                {
                    // Outside the 16-bit range: its UTF-16 surrogate pair.
                    const auto v = c - 0x10000;
                    appendEscape (out, (0xd800 + (v >> 10)) & 0xffff);
                    appendEscape (out, (0xdc00 + (v & 0x3ff)) & 0xffff);
                }
                else
                {
                    appendEscape (out, c);
                }

                break;
        }
    }
}
