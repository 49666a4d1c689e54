// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

struct DBusConnection;

/**
    The inter-process broadcast of this program on Linux: a signal on the user's D-Bus
    session bus that carries one text.

    JUCE's own broadcast does nothing on Linux, so this class stands in for it: a
    received text is handed to the framework's broadcast listeners
    (juce::MessageManager::registerBroadcastListener) on the message thread, as the
    framework would do itself, and send() reaches every process that listens, this
    one included.

    The signal is the fixed contract with other programs: object path
    /com/vorn/Tyx, interface com.vorn.Tyx, member juce_VornTyxBroadcastEvent, one
    string argument holding the text.

    Without a session bus the object is simply not connected: nothing is sent or
    received, and that is logged once per process.

    Create and destroy it on the message thread, after the MessageManager exists.
*/
class DBusBroadcast
{
public:
    //==============================================================================
    static constexpr const char* objectPath = "/com/vorn/Tyx";
    static constexpr const char* interfaceName = "com.vorn.Tyx";
    static constexpr const char* memberName = "juce_VornTyxBroadcastEvent";

    /** Connects to the session bus and starts listening for the broadcast signal. */
    DBusBroadcast();

    /** Stops listening and closes the connection. */
    ~DBusBroadcast();

    //==============================================================================
    /** True while the connection to the session bus stands. */
    bool isConnected() const noexcept;

    /** Sends a text to every listening process; returns false when it could not be
        sent (no bus, or the bus refused it). */
    bool send (const juce::String& text);

    //==============================================================================
    /** What claiming a well-known bus name found. */
    enum class NameClaim
    {
        claimed,        // this connection now owns the name
        ownedByAnother, // another connection holds it
        unavailable     // no bus, or the bus gave no answer
    };

    /** Asks the bus for sole ownership of a well-known name, without queueing. The name
        stays owned until this object is destroyed or the process ends. */
    NameClaim claimName (const juce::String& wellKnownName);

    /** True when some connection owns the name now. */
    bool isNameOwned (const juce::String& wellKnownName);

private:
    //==============================================================================
    struct Callbacks;

    void drain();
    void disconnect();

    DBusConnection* connection = nullptr;
    int fd = -1;
    juce::StringArray claimedNames;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DBusBroadcast)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DBusBroadcast)
};
