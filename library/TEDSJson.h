// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "teds/TEDS.h"

#include <memory>
#include <string>
#include <string_view>

/**
    The data sheet as the JSON text that the C interface hands out: one object with
    "BasicTEDS" (property and value of each Basic TEDS field) and "Transducers" (each
    decoded template with its fields).

    The text is written as the decoder delivers the fields, in exactly the form of
    JUCE's JSON formatter: two-space indents, CR LF line ends, no line break at the
    end, and every character outside printable ASCII escaped, so its length in bytes
    equals its length in characters. Programs parse it, so not a byte may change.
*/
class TEDSJson : private TEDS::FieldReceiver
{
public:
    /** Decodes the data sheet into text; fails as TEDS::createTree does, and then
        leaves text as it was. */
    static juce::Result write (TEDS& teds, std::string& text);

    /** Appends the text as a quoted JSON string. */
    static void appendQuoted (std::string& out, const juce::String& text);

private:
    struct FieldText;
    struct FieldTexts;

    TEDSJson (std::string& textToWrite, const FieldTexts& fieldTexts);

    void transducerFound (const char* transducerName) override;
    void fieldDecoded (const TEDS::DecodedField& field) override;

    void startElement (int& count, int indent);
    void separate (int& count);
    void closeList (int count, int indent);
    void closeTransducer();
    void finish();

    /** The key comes quoted, indented and followed by ": ". */
    void appendMember (std::string_view indentedKey, const juce::var& value, bool last);
    static void appendValue (std::string& out, const juce::var& value);
    void appendSpaces (int count);

    const FieldText& findText (const juce::ValueTree& description);

    std::string& out;
    const FieldTexts& texts;
    size_t nextText = 0;
    std::unique_ptr<FieldText> unlisted;
    bool inTransducers = false;
    int basicFields = 0, transducers = 0, transducerFields = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TEDSJson)
};
