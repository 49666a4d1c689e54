// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace vorn::test
{
/** What a folder holds, one line per file or folder below it (relative path, size, time
    of the last change and a hash of the contents), so that a test can tell afterwards
    whether anything in it was written, added or removed. A missing folder is recorded
    as missing. */
struct FolderSnapshot
{
    explicit FolderSnapshot (const juce::File& folderToRecord)
        : folder (folderToRecord)
        , lines (describe (folderToRecord))
    {
    }

    /** The lines that differ from the folder as it is now, each marked "-" (was there)
        or "+" (is there now); empty when nothing changed. */
    juce::StringArray changes() const
    {
        const auto now = describe (folder);
        juce::StringArray out;

        for (const auto& line : lines)
            if (! now.contains (line))
                out.add ("- " + line);

        for (const auto& line : now)
            if (! lines.contains (line))
                out.add ("+ " + line);

        return out;
    }

    static juce::StringArray describe (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return { folder.exists() ? "not a folder" : "missing" };

        juce::StringArray out;

        // Hidden files count too.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();
            juce::String line = file.getRelativePathFrom (folder);

            if (file.isDirectory())
            {
                line << "/";
            }
            else
            {
                juce::MemoryBlock contents;
                file.loadFileAsData (contents);
                const auto hash = std::hash<std::string> {}(std::string (static_cast<const char*> (contents.getData()), contents.getSize()));
                line << " " << file.getSize() << " bytes, changed " << file.getLastModificationTime().toMilliseconds()
                     << ", hash " << juce::String::toHexString ((juce::int64) hash);
            }

            out.add (line);
        }

        out.sort (false);
        return out;
    }

    juce::File folder;
    juce::StringArray lines;
};
} // namespace vorn::test
