// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens or creates the file, checks what was opened and then tries the lock, so the constructor
// alone settles the state. The lock lasts as long as the descriptor, which the destructor closes.
InstanceLock::InstanceLock (const juce::File& file)
{
    const auto path = file.getFullPathName();
    file.getParentDirectory().createDirectory();
    // O_CLOEXEC keeps a program started from this one from inheriting the descriptor and holding
    // the lock on.
    fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

    if (fd < 0)
    {
        // A link or a folder under the name.
        state = errno == ELOOP || errno == EISDIR ? State::refused : State::unavailable;
        error = "cannot open " + path + " (" + juce::String (std::strerror (errno)) + ")";
        return;
    }

    struct stat st;

    // Checks the open descriptor, not the path, so a file swapped in under the name meanwhile
    // cannot pass.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_nlink != 1)
    {
        state = State::refused;
        error = "refused " + path + " (not a regular file of its own)";
        ::close (fd);
        fd = -1;
        return;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        state = State::held;
        return;
    }

    state = errno == EWOULDBLOCK ? State::heldByAnother : State::unavailable;

    if (state == State::unavailable)
        error = "cannot lock " + path + " (" + juce::String (std::strerror (errno)) + ")";
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}

juce::File InstanceLock::getDefaultFile (const juce::File& configFolder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    // An unset or relative value falls through to the configuration folder.
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile (fileName);

    return configFolder.getChildFile (fileName);
}
