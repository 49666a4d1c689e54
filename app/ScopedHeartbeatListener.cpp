// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScopedHeartbeatListener.h"

#include "app/Heartbeat.h"

ScopedHeartbeatListener::ScopedHeartbeatListener (Heartbeat& heartbeatToJoin)
    : owner (heartbeatToJoin)
{
    // Appended past a running beat's falling cursor, so first called next beat.
    owner.add (*this);
}

ScopedHeartbeatListener::~ScopedHeartbeatListener()
{
    // Also lowers running beats' cursors, so no listener is called twice.
    owner.remove (*this);
}
