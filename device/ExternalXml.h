// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    The one reader of XML that comes from outside the program (settings, sessions, unit
    files): only regular files of a bounded size are read, without blocking on a pipe
    or a device, and the text is parsed by a streaming parser that does not recurse,
    into the framework's XmlElement. The framework's own parser, which recurses once
    per level and expands a document's entities, never sees such a text.

    Refused, whatever else the text holds: a document type or entity declaration, an
    undefined entity, more than maxNesting levels, more than maxAttributes attributes
    on one element, more than maxElements elements, more than maxNames distinct names,
    a duplicate attribute and anything that is not well-formed XML. Comments and
    processing instructions are skipped; text and CDATA sections that are not blank
    become text elements, as the framework's parser makes them.

    Building the element takes time in proportion to the text.
*/
class ExternalXml
{
public:
    /** Far above any file the program writes or reads (a unit file with every flash
        sector filled stays well below). */
    static constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;

    /** Far above the few levels the program's files have, far below what the tree
        conversion's recursion survives. */
    static constexpr int maxNesting = 256;

    /** Attributes of one element, and elements in all: far above what the program
        writes (a unit file with every flash sector filled has a few thousand). */
    static constexpr int maxAttributes = 1000;
    static constexpr int maxElements = 1000000;

    /** Distinct element and attribute names: each becomes one of the framework's
        pooled names, which are never given back while the program runs. */
    static constexpr int maxNames = 10000;

    /** The document element of the text; null, with the reason in error, when the text
        is refused (see above). */
    static std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes, juce::String& error);
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error);
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** The file's bytes (ExternalFile, at most maxFileBytes) parsed. readable tells a
        file that could not be read (false) from one whose text was refused (true). */
    static std::unique_ptr<juce::XmlElement> readFile (const juce::File& file, juce::String& error, bool& readable);
    static std::unique_ptr<juce::XmlElement> readFile (const juce::File& file);

private:
    class Builder;

    ExternalXml() = delete;
};
