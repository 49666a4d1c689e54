// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The one way the program replaces a file that people keep (settings, sessions, unit
    files): the new text goes to a temporary file of an unpredictable name in the same
    folder, made here and nowhere else (O_EXCL | O_NOFOLLOW), with the mode of the file
    it replaces and, where the user may give them, its owner and group; it is synced
    to disk and then takes the file's place in one step, so that a reader sees the old
    or the new text and a kill never leaves half of one.

    A file that is a symbolic link stays one: its target is replaced. A file that was
    there when the write began and was removed before it ended is not brought back.

    Every write holds a lock on the folder (an flock, shared by every process and
    thread that writes there through this class); under it the leftovers of writes
    that were cut off are removed, once they are older than staleSeconds, since a
    writer that does not take the lock may still be at work.
*/
class AtomicFile
{
public:
    /** What a write may do when the file is not there. */
    enum class Missing
    {
        create, // make it
        refuse  // fail: the file was taken away and must stay away
    };

    /** Writes the bytes in place of the file. Fails, leaving the file as it was, when
        the temporary file cannot be made or written, when the file is not a regular
        file or is read-only for the user (isReadOnlyForUser()), when its path cannot
        be looked at, or when it went away meanwhile. */
    static juce::Result write (const juce::File& file, const void* data, size_t numBytes, Missing missing = Missing::create);
    static juce::Result write (const juce::File& file, const juce::String& text, Missing missing = Missing::create);

    /** Whether the user has taken away their own write permission from a regular
        file: such a file is left as it is, although its folder would let it be
        replaced. */
    static bool isReadOnlyForUser (const juce::File& file);

    /** The file a write replaces: the final target of a symbolic link, else the file. */
    static juce::File getWriteTarget (const juce::File& file);

    /** Removes what cut-off writes of the file left behind (older than staleSeconds),
        under the folder's lock; a start-up calls it before it reads the file. With
        frameworkNames, also the framework's own temporary files of it (the name,
        "_temp", hexadecimal digits and the extension), which earlier builds left. */
    static void removeStaleTemporaryFiles (const juce::File& file, bool frameworkNames = false);

    static constexpr int staleSeconds = 60;

private:
    class FolderLock;

    static bool isTemporaryFileOf (const juce::String& name, const juce::String& prefix);

    static void removeStaleLocked (const juce::File& target, bool frameworkNames);

    AtomicFile() = delete;
};
