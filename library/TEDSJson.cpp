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
    out += "{";
    out += lineEnd;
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
    out += "{";
    out += lineEnd;
    appendMember (6, "TransducerName", transducerName, false);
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
        appendMember (6, "Property", property, false);
        appendMember (6, "Value", field.friendlyValue, true);
        appendSpaces (4);
        out += "}";
        return;
    }

    const bool hasUnits = field.units != nullptr;
    const bool hasInverse = field.inverseUnits != nullptr;

    startElement (transducerFields, 8);
    out += "{";
    out += lineEnd;
    appendMember (10, "Property", property, false);
    appendMember (10, "Description", field.description[ids.Description], false);
    appendMember (10, "Value", field.friendlyValue, ! hasUnits && ! hasInverse);

    if (hasUnits)
        appendMember (10, "Units", *field.units, ! hasInverse);

    if (hasInverse)
    {
        appendMember (10, "InverseFriendlyValue", field.inverseFriendlyValue, false);
        appendMember (10, "InverseUnits", *field.inverseUnits, true);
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
    out += count++ == 0 ? "" : ",";
    out += lineEnd;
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

void TEDSJson::appendMember (int indent, const char* key, const juce::var& value, bool last)
{
    appendSpaces (indent);
    out += "\"";
    out += key;
    out += "\": ";
    appendValue (value);

    if (! last)
        out += ",";

    out += lineEnd;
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
                if (c >= 32 && c < 127)
                {
                    out += (char) c;
                }
                else if (c >= 0x10000)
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
