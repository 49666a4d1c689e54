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

juce::Result TEDSJson::write (TEDS& teds, std::string& text)
{
    std::string written;
    written.reserve (6144);
    TEDSJson writer (written);

    if (const auto result = teds.decode (writer); result.failed())
        return result;

    writer.finish();
    text = std::move (written);
    return juce::Result::ok();
}

TEDSJson::TEDSJson (std::string& textToWrite)
    : out (textToWrite)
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
    const auto& ids = TEDS::ids();
    const auto& property = field.description[ids.Property];

    if (! inTransducers)
    {
        startElement (basicFields, 4);
        out += "{";
        out += lineEnd;
        appendMember ("      \"Property\": ", property, false);
        appendMember ("      \"Value\": ", field.friendlyValue, true);
        appendSpaces (4);
        out += "}";
        return;
    }

    const bool hasUnits = field.units != nullptr;
    const bool hasInverse = field.inverseUnits != nullptr;

    startElement (transducerFields, 8);
    out.append ("{\r\n");
    appendMember ("          \"Property\": ", property, false);
    appendMember ("          \"Description\": ", field.description[ids.Description], false);
    appendMember ("          \"Value\": ", field.friendlyValue, ! hasUnits && ! hasInverse);

    if (hasUnits)
        appendMember ("          \"Units\": ", *field.units, ! hasInverse);

    if (hasInverse)
    {
        appendMember ("          \"InverseFriendlyValue\": ", field.inverseFriendlyValue, false);
        appendMember ("          \"InverseUnits\": ", *field.inverseUnits, true);
    }

    appendSpaces (8);
    out += "}";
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
    out.append (count++ == 0 ? std::string_view ("\r\n") : std::string_view (",\r\n"));
    appendSpaces (indent);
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
    appendValue (value);
    out.append (last ? std::string_view ("\r\n") : std::string_view (",\r\n"));
}

void TEDSJson::appendValue (const juce::var& value)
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
