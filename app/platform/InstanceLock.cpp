// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Tries a non-blocking flock once, in the constructor, and keeps the descriptor open for the
// object's lifetime, because the lock lasts only as long as the descriptor.
InstanceLock::InstanceLock (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this process ends.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        error = "cannot open " + file.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";
        return;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        state = State::held;
        return;
    }

    state = errno == EWOULDBLOCK ? State::heldByAnother : State::unavailable;

    if (state == State::unavailable)
        error = "cannot lock " + file.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";
}

InstanceLock::~InstanceLock()
{
    // Closing drops the lock. The file stays, since deleting it could let two instances lock
    // different files under one path.
    if (fd >= 0)
        ::close (fd);
}

juce::File InstanceLock::getDefaultFile (const juce::File& configFolder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile (fileName);

    return configFolder.getChildFile (fileName);
}
