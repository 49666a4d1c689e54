// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    Reads XML files that come from outside the program (settings, sessions, unit
    files) so that their shape cannot hurt it: only regular files of a bounded size
    are read, without blocking on a pipe or a device, and text nested deeper than
    anything the program writes is refused before the framework's parser, which
    recurses once per level, sees it.
*/
class ExternalXml
{
public:
    /** Far above any file the program writes or reads (a unit file with every flash
        sector filled stays well below). */
    static constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;

    /** Far above the few levels the program's files have, far below what the parser's
        recursion survives. */
    static constexpr int maxNesting = 256;

    /** The text of a regular file (links followed) of at most maxFileBytes; nothing
        for a missing, unreadable, oversized or special file (a FIFO, a device). */
    static std::optional<juce::String> readRegularFile (const juce::File& file);

    /** True when the elements of the text nest deeper than maxNesting. Comments,
        CDATA sections and quoted attribute values do not count. */
    static bool isNestedTooDeeply (const juce::String& text);

    /** readRegularFile and isNestedTooDeeply together: the text, or nothing when the
        file cannot be read or nests too deeply. */
    static std::optional<juce::String> readFile (const juce::File& file);

private:
    ExternalXml() = delete;
};
