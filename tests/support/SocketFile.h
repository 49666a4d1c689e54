// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::test
{
/** Leaves a Unix socket at path, bound and closed: a node that is neither a file nor a
    folder and that open() refuses. The framework's recursive removal passes it by, so
    the test removes it itself. */
inline bool makeSocketFile (const juce::String& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if (path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;

    std::strcpy (address.sun_path, path.toRawUTF8());
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    const auto bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    if (fd >= 0)
        ::close (fd);

    return bound;
}
} // namespace vorn::test
