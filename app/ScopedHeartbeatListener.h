// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

class Heartbeat;

/**
    Base of everything that polls the unit on the heartbeat. It registers with the
    Heartbeat for exactly its own lifetime, so it must be destroyed before the
    Heartbeat. Each listener keeps its own interval: the beat tells it how long ago it
    last acted, and it reports whether it acted this time.
*/
class ScopedHeartbeatListener
{
public:
    /** Registers at the end of the heartbeat's list. */
    explicit ScopedHeartbeatListener (Heartbeat& heartbeatToJoin);

    /** Unregisters; safe while a beat is calling this or another listener. */
    virtual ~ScopedHeartbeatListener();

    /** Called on every beat, on the message thread, with the time since this listener
        last returned true (decades before its first action). Return true when it acted. */
    virtual bool heartbeat (const juce::RelativeTime& sinceLastAction) = 0;

    /** True when, while no window of the program shows, this listener can wait for the
        seldom beats, its polls between them repeated on the poll thread: readings that
        nobody sees until a window shows. One whose readings act at once keeps the full
        beat for everyone. */
    virtual bool mayWaitForHiddenBeats() const { return false; }

private:
    friend class Heartbeat;

    Heartbeat& owner;
    juce::Time lastAction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopedHeartbeatListener)
};
