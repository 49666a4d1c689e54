// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/DBusBroadcast.h"

#include <dbus/dbus.h>

#include <atomic>

namespace
{
juce::String matchRule()
{
    return juce::String ("type='signal',path='") + DBusBroadcast::objectPath + "',interface='" + DBusBroadcast::interfaceName + "',member='" + DBusBroadcast::memberName + "'";
}

/** Frees a libdbus error when it goes out of scope. */
struct ScopedDBusError
{
    ScopedDBusError() { dbus_error_init (&error); }
    ~ScopedDBusError() { dbus_error_free (&error); }

    bool isSet() const { return dbus_error_is_set (&error) != FALSE; }
    juce::String text() const { return juce::String::fromUTF8 (error.message != nullptr ? error.message : "unknown error"); }

    DBusError error;
};

void logMissingBusOnce (const juce::String& reason)
{
    static std::atomic<bool> logged { false };

    if (! logged.exchange (true))
        juce::Logger::writeToLog ("No D-Bus session bus (" + reason + "): running without the inter-process broadcast");
}
} // namespace

//==============================================================================
struct DBusBroadcast::Callbacks
{
    static DBusHandlerResult filter (DBusConnection*, DBusMessage* message, void*)
    {
        if (dbus_message_is_signal (message, interfaceName, memberName) == FALSE || dbus_message_has_path (message, objectPath) == FALSE)
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

        ScopedDBusError error;
        const char* text = nullptr;

        // A signal without a string argument is someone else's mistake: ignored.
        if (dbus_message_get_args (message, &error.error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) != FALSE && text != nullptr)
        {
            // The framework's own broadcast hands texts to these same listeners, asynchronously.
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
                mm->deliverBroadcastMessage (juce::String::fromUTF8 (text));
        }

        return DBUS_HANDLER_RESULT_HANDLED;
    }

    static void dispatchStatusChanged (DBusConnection*, DBusDispatchStatus status, void* owner)
    {
        // Blocking calls queue messages without making the fd readable again, so a
        // drain is posted; dispatching here is not allowed.
        if (status == DBUS_DISPATCH_DATA_REMAINS)
        {
            juce::WeakReference<DBusBroadcast> weak (static_cast<DBusBroadcast*> (owner));

            juce::MessageManager::callAsync ([weak]
                                             {
                                                 if (auto* broadcast = weak.get())
                                                     broadcast->drain(); });
        }
    }
};

//==============================================================================
DBusBroadcast::DBusBroadcast()
{
    JUCE_ASSERT_MESSAGE_THREAD

    ScopedDBusError error;
    connection = dbus_bus_get_private (DBUS_BUS_SESSION, &error.error);

    if (connection == nullptr)
    {
        logMissingBusOnce (error.isSet() ? error.text() : juce::String ("no connection"));
        return;
    }

    // The default would end the whole program when the bus goes away.
    dbus_connection_set_exit_on_disconnect (connection, FALSE);

    dbus_bus_add_match (connection, matchRule().toRawUTF8(), &error.error);

    if (error.isSet() || dbus_connection_add_filter (connection, Callbacks::filter, this, nullptr) == FALSE || dbus_connection_get_unix_fd (connection, &fd) == FALSE)
    {
        logMissingBusOnce (error.isSet() ? error.text() : juce::String ("cannot listen"));
        fd = -1;
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        connection = nullptr;
        return;
    }

    dbus_connection_set_dispatch_status_function (connection, Callbacks::dispatchStatusChanged, this, nullptr);

    juce::WeakReference<DBusBroadcast> weak (this);
    juce::LinuxEventLoop::registerFdCallback (fd, [weak] (int)
                                              {
                                                  if (auto* broadcast = weak.get())
                                                      broadcast->drain(); });

    // The blocking calls above may have queued messages already.
    drain();
}

DBusBroadcast::~DBusBroadcast()
{
    JUCE_ASSERT_MESSAGE_THREAD
    disconnect();
}

//==============================================================================
bool DBusBroadcast::isConnected() const noexcept
{
    return connection != nullptr;
}

bool DBusBroadcast::send (const juce::String& text)
{
    if (connection == nullptr)
        return false;

    auto* message = dbus_message_new_signal (objectPath, interfaceName, memberName);

    if (message == nullptr)
        return false;

    const char* utf8 = text.toRawUTF8();
    bool sent = dbus_message_append_args (message, DBUS_TYPE_STRING, &utf8, DBUS_TYPE_INVALID) != FALSE && dbus_connection_send (connection, message, nullptr) != FALSE;

    dbus_message_unref (message);

    // A sender that ends right after sending must not leave the text in its queue.
    if (sent)
        dbus_connection_flush (connection);

    return sent;
}

DBusBroadcast::NameClaim DBusBroadcast::claimName (const juce::String& wellKnownName)
{
    if (connection == nullptr)
        return NameClaim::unavailable;

    ScopedDBusError error;
    const auto reply = dbus_bus_request_name (connection, wellKnownName.toRawUTF8(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.error);

    if (error.isSet())
    {
        juce::Logger::writeToLog ("Cannot claim the bus name " + wellKnownName + ": " + error.text());
        return NameClaim::unavailable;
    }

    switch (reply)
    {
        case DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER:
        case DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER:
            claimedNames.addIfNotAlreadyThere (wellKnownName);
            return NameClaim::claimed;
        case DBUS_REQUEST_NAME_REPLY_EXISTS:
        case DBUS_REQUEST_NAME_REPLY_IN_QUEUE:
            return NameClaim::ownedByAnother;
        default:
            return NameClaim::unavailable;
    }
}

bool DBusBroadcast::isNameOwned (const juce::String& wellKnownName)
{
    if (connection == nullptr)
        return false;

    ScopedDBusError error;
    return dbus_bus_name_has_owner (connection, wellKnownName.toRawUTF8(), &error.error) != FALSE && ! error.isSet();
}

//==============================================================================
void DBusBroadcast::drain()
{
    if (connection == nullptr)
        return;

    dbus_connection_read_write (connection, 0);

    while (dbus_connection_dispatch (connection) == DBUS_DISPATCH_DATA_REMAINS)
    {
    }

    // A hung-up socket would wake the loop for ever.
    if (dbus_connection_get_is_connected (connection) == FALSE)
    {
        juce::Logger::writeToLog ("The D-Bus session bus went away: the inter-process broadcast has stopped");
        disconnect();
    }
}

void DBusBroadcast::disconnect()
{
    if (connection == nullptr)
        return;

    // The fd belongs to libdbus and is closed with the connection, never while registered.
    if (fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (fd);

    fd = -1;

    // The bus frees a closed connection's names only when it gets round to the
    // disconnect; releasing them here makes the name free by the time we return, so a
    // launch right after this instance ends is not taken for a second instance.
    if (dbus_connection_get_is_connected (connection) != FALSE)
    {
        for (auto& name : claimedNames)
        {
            ScopedDBusError error;
            dbus_bus_release_name (connection, name.toRawUTF8(), &error.error);
        }
    }

    claimedNames.clear();
    dbus_connection_set_dispatch_status_function (connection, nullptr, nullptr, nullptr);
    dbus_connection_remove_filter (connection, Callbacks::filter, this);
    dbus_connection_close (connection);
    dbus_connection_unref (connection);
    connection = nullptr;
}
