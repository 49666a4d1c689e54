// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "simulator/SimulatedUnit.h"

#include <optional>
#include <sys/types.h>

//==============================================================================
/*  The unit file of a file-backed unit. A lock file beside it (hidden, so that the bus
    never takes it for a unit) serialises the processes that share it and counts their
    writes; every write goes to a hidden temporary file that then replaces the unit
    file, so that a reader sees the old or the new state and never half of one.
*/
class SimulatedUnit::FileBacking
{
public:
    explicit FileBacking (const juce::File& f);
    ~FileBacking();

    /** Why the unit cannot share the file (its lock file is refused); empty when it can. */
    const juce::String& getLockProblem() const noexcept { return lockProblem; }

    const juce::File& getFile() const noexcept { return file; }

    /** Holds the inter-process lock for its lifetime. */
    struct ScopedFileLock
    {
        explicit ScopedFileLock (const FileBacking& b);
        ~ScopedFileLock();

        int fd;
    };

    /** Reads the file. */
    bool load (State& s, juce::String& error);

    /** Reloads when another writer changed the file since we last read or wrote it.
        Returns false when the file is gone or cannot be read: the state then stays as
        it was and is not written back, so a file we cannot read is never overwritten. */
    bool sync (State& s);

    /** Writes the state; a failure is logged once and leaves the file as it was. */
    bool save (const State& s);

private:
    bool write (const State& s);
    void reportOnce (const juce::String& message);

    // The write count tells the writers' changes apart even when a replaced file gets
    // a freed inode back within one tick of the file clock; the inode, time and size
    // catch an editor, which does not count.
    struct Signature
    {
        juce::uint64 generation;
        ino_t inode;
        juce::int64 modifiedNs;
        off_t size;

        bool operator== (const Signature& o) const
        {
            return generation == o.generation && inode == o.inode && modifiedNs == o.modifiedNs && size == o.size;
        }
    };

    std::optional<Signature> currentSignature() const;
    juce::uint64 readGeneration() const;
    void writeGeneration (juce::uint64 generation) const;

    juce::File file;
    const juce::String fileName { file.getFileName() };
    int lockFd = -1;
    int folderFd = -1; // the file's folder, or -1: then the file is looked up by its path
    juce::String lockProblem;
    std::optional<Signature> known;
    juce::String lastError;
};
