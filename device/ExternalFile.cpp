// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ExternalFile::Contents ExternalFile::read (const juce::File& file, juce::int64 maxBytes)
{
    Contents contents;
    const auto* path = file.getFullPathName().toRawUTF8();
    struct stat st;

    // Anything but a regular file is left unopened: opening a device can act on it (a
    // serial line raises its modem lines, a watchdog starts) and opening a FIFO wakes
    // a writer that waits for a reader.
    if (::stat (path, &st) != 0 || ! S_ISREG (st.st_mode))
        return contents;

    // Non-blocking, so that a FIFO put in its place meanwhile returns at once; fstat
    // then tells what was opened.
    const auto fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return contents;

    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return contents;
    }

    if (st.st_size > maxBytes)
    {
        ::close (fd);
        contents.outcome = Outcome::tooLarge;
        return contents;
    }

    juce::MemoryBlock data;
    char buffer[65536];
    auto outcome = Outcome::read;

    // The file may grow while it is read: the limit holds for what is read too.
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            if (n < 0)
                outcome = Outcome::unreadable;

            break;
        }

        data.append (buffer, (size_t) n);

        if ((juce::int64) data.getSize() > maxBytes)
        {
            outcome = Outcome::tooLarge;
            break;
        }
    }

    ::close (fd);
    contents.outcome = outcome;

    if (outcome == Outcome::read)
        contents.bytes = std::move (data);

    return contents;
}
