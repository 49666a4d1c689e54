// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ScopedHeartbeatListener.h"
#include "device/ControlSelectors.h"
#include "device/PollThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    The clock "Status" row: polls the current unit on the heartbeat, at most every
    250 ms, and shows "Locked" with a lime green dot or "Unlocked" with a grey one.

    Only a TDM clock can be unlocked: with any other source, on a unit older than
    0x3809 or in firmware-upgrade mode the row shows "Locked" without asking the
    lock status. It polls as long as it exists, whether or not its page is showing.
*/
class LockStatusPropertyComponent : public juce::PropertyComponent
    , public ScopedHeartbeatListener
{
public:
    /** A row labelled "Status", 25 pixels high, registered with the Controller's heartbeat. */
    explicit LockStatusPropertyComponent (Controller& controller);
    ~LockStatusPropertyComponent() override;

    /** Shows the lock; a reading kept while the row was out of sight is taken first. */
    void paint (juce::Graphics& g) override;

    /** Repaints. */
    void refresh() override;

    /** Reads the clock source and, for a TDM clock, the lock status, once 250 ms have
        passed since the last poll, on the poll thread; the row shows the result when
        it comes back, or, while the row is out of sight, at the next poll. */
    bool heartbeat (const juce::RelativeTime& sinceLastAction) override;

    // Out of sight, the row's reading waits for its next poll anyway.
    bool mayWaitForHiddenBeats() const override { return true; }

    /** The shortest time between two polls. */
    static constexpr int pollIntervalMs = 250;

    /** The selector of the unit's lock-status control (one byte, non-zero when locked). */
    static constexpr juce::uint8 lockStatusSelector = ControlSelector::lockStatus;

    Controller& controller;

    /** Non-zero when locked: the byte the lock-status request left. */
    juce::uint8 locked = 0;

private:
    PollThread::Client lockPoll;

    // The USB location of the unit current when the row was made, -1 for none: another
    // unit that became current is not polled for this row, also between its read and
    // the announcement that makes its own rows.
    const juce::int64 rowLocation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockStatusPropertyComponent)
};
