// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/DBusBroadcast.h"
#include "app/platform/QuitSignalWatcher.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Hears what the framework's broadcast listeners hear.
struct BroadcastRecorder : public juce::ActionListener
{
    // Registration lasts exactly as long as the object, so a recorder leaving scope leaves no
    // dangling listener behind. The tests declare it after the DBusBroadcast, which means it is
    // destroyed first.
    BroadcastRecorder() { juce::MessageManager::getInstance()->registerBroadcastListener (this); }
    ~BroadcastRecorder() override { juce::MessageManager::getInstance()->deregisterBroadcastListener (this); }

    // Runs from the message loop, so texts stays empty until a test pumps messages.
    void actionListenerCallback (const juce::String& message) override { texts.add (message); }

    juce::StringArray texts;
};

// Sends the broadcast the way another program would.
bool sendWithDBusSend (const juce::String& text)
{
    juce::ChildProcess process;
    // Passed as an array, so a text with spaces stays one argument and needs no shell quoting. The
    // "string:" prefix gives dbus-send the argument's type.
    juce::StringArray args { "dbus-send", "--session", "--type=signal", DBusBroadcast::objectPath,
                             juce::String (DBusBroadcast::interfaceName) + "." + DBusBroadcast::memberName,
                             "string:" + text };

    // The chain stops at the first failure, so the exit code is read only once the process has
    // finished within ten seconds. Success means the signal was sent, not that a listener has
    // heard it.
    return process.start (args) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

} // namespace

TEST (DBusBroadcast, textFromAnotherProcessReachesTheBroadcastListeners)
{
    DBusBroadcast broadcast;
    // Stops here when there is no session bus, instead of running into the later timeout.
    ASSERT_TRUE (broadcast.isConnected()) << "the tests run under dbus-run-session";

    BroadcastRecorder recorder;
    // The degree sign takes two bytes in UTF-8, so a wrong decoding on the way would show in the
    // comparison.
    const auto text = juce::String::fromUTF8 (u8"Vorn Tyx control change \u00b0C");
    ASSERT_TRUE (sendWithDBusSend (text));

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.texts.size() > 0; },
                                        5000));
    EXPECT_EQ (recorder.texts[0], text);
}

TEST (DBusBroadcast, sentTextReachesEveryListeningProcessOnce)
{
    DBusBroadcast broadcast;
    BroadcastRecorder recorder;

    ASSERT_TRUE (broadcast.send ("Vorn Tyx Control Panel/--some args"));

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.texts.size() > 0; },
                                        5000));
    // pumpUntil returns at the first arrival. The extra 100 ms give a second copy time to turn up,
    // which would make the list two entries long and fail the comparison.
    vorn::test::pumpFor (100);
    EXPECT_EQ (recorder.texts, juce::StringArray ("Vorn Tyx Control Panel/--some args"));
}

TEST (DBusBroadcast, signalsOfOtherMembersAreIgnored)
{
    DBusBroadcast broadcast;
    BroadcastRecorder recorder;

    juce::ChildProcess other;
    // Path and interface match the real broadcast; only the member name differs, so that alone
    // must keep "quit" out.
    ASSERT_TRUE (other.start (juce::StringArray { "dbus-send", "--session", "--type=signal", DBusBroadcast::objectPath,
                                                  juce::String (DBusBroadcast::interfaceName) + ".somethingElse", "string:quit" }));
    other.waitForProcessToFinish (10000);

    // Something that does arrive marks the end of what the bus delivered before it.
    ASSERT_TRUE (sendWithDBusSend ("marker"));
    // Waits for the marker itself, not just for any text: a "quit" that got through would
    // otherwise end the wait early.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.texts.contains ("marker"); },
                                        5000));
    EXPECT_EQ (recorder.texts, juce::StringArray ("marker"));
}

TEST (DBusBroadcast, aWellKnownNameHasOneOwnerAtATime)
{
    const juce::String name ("com.vorn.TyxControlPanel.Test");

    // Held by pointer so that it can be destroyed mid-test while the second stays alive. Both live
    // in one process, yet they compete for the name like separate programs.
    auto first = std::make_unique<DBusBroadcast>();
    DBusBroadcast second;

    EXPECT_EQ (first->claimName (name), DBusBroadcast::NameClaim::claimed);
    EXPECT_EQ (second.claimName (name), DBusBroadcast::NameClaim::ownedByAnother);

    // The name is free again as soon as its owner goes.
    first = nullptr;
    EXPECT_EQ (second.claimName (name), DBusBroadcast::NameClaim::claimed);
}

//==============================================================================
TEST (QuitSignalWatcher, terminationAndHangUpArriveOnTheMessageThread)
{
    struct Case
    {
        int signal;
        const char* name;
    };

    const Case cases[] = { { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" } };

    for (const auto& c : cases)
    {
        // Declared outside the watcher's scope because the callback writes to them by reference
        // and they are checked after the watcher has gone.
        int calls = 0;
        bool onMessageThread = false;

        {
            // The watcher must exist before the signal is raised, since the default action of
            // SIGTERM and SIGHUP ends the process.
            QuitSignalWatcher watcher ([&]
                                       {
                                           ++calls;
                                           onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
            ::raise (c.signal);
            EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                                { return calls > 0; },
                                                5000))
                << c.name;
        }

        EXPECT_EQ (calls, 1) << c.name;
        EXPECT_TRUE (onMessageThread) << c.name;
    }
}
