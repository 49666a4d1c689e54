// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    A per-user lock that only one running instance of the program holds: an exclusive
    flock on a file. It stands in for the session bus's name where there is no bus,
    so that two instances never run side by side. The kernel lets the lock go when the
    process ends, however it ends.
*/
class InstanceLock
{
public:
    enum class State
    {
        held,          // this object holds the lock
        heldByAnother, // another process holds it
        refused,       // something else stands under its name (see below)
        unavailable    // the file cannot be opened or locked at all
    };

    /** Tries to take the lock on the file once, without waiting; makes its folder
        when needed. Anything but a regular file with one link under the name (a
        folder, a symbolic link, a hard link to another file) is refused and nothing
        is written through it: someone may have planted it there. */
    explicit InstanceLock (const juce::File& file);

    /** Lets the lock go. */
    ~InstanceLock();

    State getState() const noexcept { return state; }

    /** Why the lock is refused or unavailable, naming the file; empty otherwise. */
    const juce::String& getError() const noexcept { return error; }

    /** Under XDG_RUNTIME_DIR when it names a folder, else beside the settings file. */
    static juce::File getDefaultFile (const juce::File& configFolder);

    static constexpr const char* fileName = "VornTyxControlPanel.lock";

private:
    int fd = -1;
    State state = State::unavailable;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};
