// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The one way the program takes in the bytes of a file that comes from outside (a
    settings, session or unit file, a firmware image): only a regular file (a link is
    followed) is opened and read, never more than the caller's limit, so nothing blocks
    on a FIFO, reads a device without end or acts on one by opening it. The framework's
    own loads open a FIFO and wait for a writer, and read /dev/zero until the memory
    runs out.
*/
class ExternalFile
{
public:
    enum class Outcome
    {
        read,
        unreadable, // missing, not permitted, or not a regular file (a folder, a FIFO, a device)
        tooLarge    // more than the limit, or grew past it while it was read
    };

    struct Contents
    {
        Outcome outcome = Outcome::unreadable;
        juce::MemoryBlock bytes; // empty unless read
    };

    static Contents read (const juce::File& file, juce::int64 maxBytes);

private:
    ExternalFile() = delete;
};
