// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/PropertyRows.h"
#include "tests/ui/WindowManagerState.h"
#include "ui/settings/ClockProperties.h"
#include "ui/settings/LockStatusPropertyComponent.h"

using namespace vorn::test;

namespace
{
// Checks the clock rows against a simulated unit: which sources they offer, what picking one
// sends, and how the "Status" row polls, stores and paints the lock. The usual path is to plug a
// unit, let the session read it and then call build(), which makes rows for the controller's
// current unit. The tests pass beats to the row by hand with an elapsed time of their choosing,
// except the poll rate test, which runs the real timer. takeRequests hands over the requests
// recorded so far and starts afresh, so it is also called just before a step to be measured.
struct ClockRows : public PropertyRowFixture
{
    /** The clock rows of the current unit; the fixture owns them. */
    juce::StringArray build()
    {
        // The new rows are made as raw pointers and handed to the owning array only after the old
        // ones are gone, so a row pointer from an earlier build() dangles once this returns.
        juce::Array<juce::PropertyComponent*> made;
        addClockProperties (controller(), made);
        rows.clear();
        rows.addArray (made);

        juce::StringArray texts;

        for (auto* row : rows)
            texts.add (describeRow (*row));

        return texts;
    }

    /** A unit with a T module in slot 1 on the given clock, read, with its rows built;
        its "Status" row. */
    LockStatusPropertyComponent* startOnTdmUnit (juce::uint8 source = 1, juce::uint8 lockByte = 1)
    {
        // Source and lock byte are set before the read, so the session's first read already finds
        // them. The default source 1 is the internal clock; the tests that need the lock to be
        // asked for use 4, the TDM clock of slot 1.
        unit = plug (lModule, tModuleV3);
        unit->setClockSource (source);
        unit->setLockStatus (lockByte);
        startAndRead();
        build();
        return statusRow();
    }

    LockStatusPropertyComponent* statusRow() const
    {
        for (auto* row : rows)
            if (auto* status = dynamic_cast<LockStatusPropertyComponent*> (row))
                return status;

        return nullptr;
    }

    SimulatedUnit::Ptr unit;
    juce::OwnedArray<juce::PropertyComponent> rows;
};
} // namespace

TEST_F (ClockRows, offerTheSourcesOfFirmwareAndModules)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        ModuleFit slot0, slot1;
        juce::StringArray rows;
    };
    // Versions come in pairs around each change: 0x2FFF and 0x3000 for the USB source, 0x3808 and
    // 0x3809 for the "Status" row. With the internal clock as the only source there is nothing to
    // choose, so the first case expects no row. Each T module adds its own TDM entry, hence two in
    // the last case.
    const Case cases[] = {
        { "old unit, no T module", 0x2FFF, aModule, noModule, {} },
        { "old unit, T module in slot 0", 0x2FFF, tModule, aModule, { "Source = Internal|TDM" } },
        { "first USB clock", 0x3000, aModule, noModule, { "Source = Internal|USB" } },
        { "last without lock status", 0x3808, aModule, noModule, { "Source = Internal|USB" } },
        { "first lock status", 0x3809, aModule, noModule, { "Source = Internal|USB", "Status" } },
        { "T module in slot 1", 0x4830, lModule, tModuleV3, { "Source = Internal|USB|TDM", "Status" } },
        { "two T modules", 0x4830, tModuleV2, tModuleV3, { "Source = Internal|USB|TDM|TDM", "Status" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rows.clear();
        restart();
        plug (c.slot0, c.slot1, c.firmware);
        startAndRead();

        EXPECT_EQ (build(), c.rows);
    }
}

TEST_F (ClockRows, noCurrentUnitGivesNoRows)
{
    startAndRead();
    EXPECT_EQ (build(), juce::StringArray());
}

TEST_F (ClockRows, pickingASourceSendsExactlyItsRequest)
{
    unit = plug (lModule, tModuleV3);
    startAndRead();
    ASSERT_EQ (build(), juce::StringArray ({ "Source = Internal|USB|TDM", "Status" }));

    auto* box = controlOf<juce::ComboBox> (*rows[0]);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getSelectedItemIndex(), 0) << "the unit starts on its internal clock";

    struct Case
    {
        int index;
        int id;
    };
    // Index is the place in the list, id the value sent to the unit: with a T module only in slot
    // 1 the list skips 3, so index 2 carries 4. The box starts at index 0 and 0 comes last,
    // because picking the item already selected would notify nobody.
    const Case cases[] = { { 2, 4 }, { 1, 2 }, { 0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (box->getItemText (c.index));
        takeRequests (*devices[0]);

        box->setSelectedItemIndex (c.index, juce::sendNotificationSync);

        EXPECT_EQ (takeRequests (*devices[0]), juce::StringArray ({ "set 8b/0" }));
        EXPECT_EQ ((int) session().tree[ids().ClockSource], c.id);
        EXPECT_EQ ((int) unit->getClockSource(), c.id);
    }

    // A source no choice carries shows none.
    session().tree.setProperty (ids().ClockSource, 3, nullptr);
    // Id 3 falls in the gap between 2 and 4, and the box follows the tree to no selection rather
    // than keeping the last item.
    EXPECT_EQ (box->getSelectedItemIndex(), -1);
}

TEST_F (ClockRows, lockStatusIsPolledForTdmClocksOnly)
{
    struct Case
    {
        const char* name;
        juce::uint8 source;
        juce::uint8 lockByte;
        juce::StringArray requests;
        bool locked;
    };
    // Each of these polls asks for the clock source (8b) first, and only a source of 4 leads to
    // the lock request (8d). The last two cases set the unit's lock byte to 0 and still expect
    // locked, so a clock that is not TDM counts as locked without being asked.
    const Case cases[] = {
        { "TDM clock, unlocked", 4, 0, { "get 8b/0", "get 8d/0" }, false },
        { "TDM clock, locked", 4, 1, { "get 8b/0", "get 8d/0" }, true },
        { "internal clock", 1, 0, { "get 8b/0" }, true },
        { "USB clock", 2, 0, { "get 8b/0" }, true },
    };

    auto* status = startOnTdmUnit();
    ASSERT_NE (status, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        unit->setClockSource (c.source);
        unit->setLockStatus (c.lockByte);
        takeRequests (*devices[0]);

        EXPECT_FALSE (status->heartbeat (juce::RelativeTime::milliseconds (249)));
        EXPECT_EQ (takeRequests (*devices[0]), juce::StringArray());

        EXPECT_TRUE (status->heartbeat (juce::RelativeTime::milliseconds (250)));
        EXPECT_EQ (takeRequests (*devices[0]), c.requests);
        EXPECT_EQ (status->locked != 0, c.locked);
    }
}

TEST_F (ClockRows, lockStatusFailureKeepsWhatTheRequestLeft)
{
    auto* status = startOnTdmUnit (4, 0);
    ASSERT_NE (status, nullptr);

    // The unit reports 0, so a non-zero byte after the poll cannot have come from it.
    devices[0]->failRequest (LockStatusPropertyComponent::lockStatusSelector);
    EXPECT_TRUE (status->heartbeat (juce::RelativeTime::seconds (1)));
    EXPECT_NE (status->locked, 0) << "a failed read leaves the byte as it was set before the poll";
}

TEST_F (ClockRows, lockStatusSkipsAUnitInFirmwareUpgradeMode)
{
    auto* status = startOnTdmUnit (4, 0);
    ASSERT_NE (status, nullptr);

    unit->setNumConfigurations (1);
    auto device = bus->reenumerate (unit->getLocationId());
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (pumpUntil ([this]
                            {
                                auto current = controller().interfaces.getCurrentDevice();
                                return current != nullptr && current->isInDFUMode(); }));
    takeRequests (*device);

    // Cleared by hand so that the 1 expected below must be written by this beat; the unit's own
    // lock byte is 0.
    status->locked = 0;
    EXPECT_TRUE (status->heartbeat (juce::RelativeTime::seconds (1)));
    EXPECT_EQ (takeRequests (*device), juce::StringArray());
    EXPECT_EQ (status->locked, 1);
}

TEST_F (ClockRows, heartbeatPollsAtMostEveryQuarterSecond)
{
    ASSERT_NE (startOnTdmUnit(), nullptr);

    auto& device = *devices[0];
    const auto polls = [&device]
    { return device.countRequests (0x8B); };

    device.clearRecords();
    controller().heartbeat.start();

    // A start makes the row wait its full interval: the beats before do not poll.
    controller().heartbeat.timerCallback();
    EXPECT_EQ (polls(), 0);

    ASSERT_TRUE (pumpUntil ([&]
                            { return polls() >= 1; },
                            5000));
    const auto first = polls();
    // The bound uses the time measured, as pumping may overrun its 1000 ms. Polls at least 250 ms
    // apart number at most elapsed / 250 + 1: after exactly 1000 ms that is 5, the extra one being
    // a poll right at the start of the window.
    const auto start = juce::Time::getMillisecondCounter();
    pumpFor (1000);
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

    EXPECT_LE (polls() - first, elapsed / LockStatusPropertyComponent::pollIntervalMs + 1);
}

TEST_F (ClockRows, statusShowsTheLockWithItsDot)
{
    auto* status = startOnTdmUnit();
    ASSERT_NE (status, nullptr);
    EXPECT_EQ (status->getPreferredHeight(), 25);
    status->setSize (400, 25);

    const auto r = status->getLookAndFeel().getPropertyComponentContentPosition (*status);

    struct Case
    {
        juce::uint8 locked;
        juce::uint32 dot;
    };
    // 7 stands for any non-zero byte: it must paint the same green dot as 1, and only 0 the grey
    // one.
    const Case cases[] = { { 1, 0xff32cd32 }, { 0, 0xffd3d3d3 }, { 7, 0xff32cd32 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.locked);
        status->locked = c.locked;
        const auto image = status->createComponentSnapshot (status->getLocalBounds(), true, 1.0f);

        // The dot is sampled 10 pixels into the content at half height, here 25 / 2 = 12; 5 pixels
        // further right the sample hits the ring.
        EXPECT_EQ (image.getPixelAt (r.getX() + 10, status->getHeight() / 2).getARGB(), c.dot);
        EXPECT_EQ (image.getPixelAt (r.getX() + 10 + 5, status->getHeight() / 2).getARGB(), 0xff000000u)
            << "the black ring around the dot";
    }
}

// The "Status" row leaves sight and comes back, its page's every way: out of sight its
// reading waits for the next poll; the first paint after it comes back shows the lock
// the last poll read, one already read or one still being read.
TEST_F (ClockRows, aStatusRowComingIntoSightShowsTheLastLockReadAtOnce)
{
    struct Move
    {
        const char* name;
        std::function<void()> leave, enter;
    };

    unit = plug (lModule, tModuleV3);
    unit->setClockSource (4);
    startAndRead();
    auto content = makeContent();
    content->setSize (1000, 800);
    content->addToDesktop (0);
    content->setVisible (true);
    controller().heartbeat.stopTimer(); // the test polls
    controller().pollThread.start();

    auto& tabs = content->tabs;
    const auto options = tabs.getNumTabs() - 1;
    tabs.setCurrentTabIndex (options);
    auto* status = findRow<LockStatusPropertyComponent> (content->settings, "Status");
    ASSERT_NE (status, nullptr);

    // A full poll: the beat leaves the requests to the poll thread, so the reading is complete
    // only once that thread has finished. An ASSERT here leaves just the lambda.
    const auto poll = [&]
    {
        ASSERT_TRUE (status->heartbeat (juce::RelativeTime::seconds (1)));
        ASSERT_TRUE (waitForPollThread());
    };

    const Move moves[] = {
        { "another tab", [&]
          { tabs.setCurrentTabIndex (0); },
          [&]
          { tabs.setCurrentTabIndex (options); } },
        { "window hidden", [&]
          { content->setVisible (false); },
          [&]
          { content->setVisible (true); } },
        { "window minimised", [&]
          {
              setMinimisedByWindowManager (*content, true);
              // The minimised state is remembered for minimisedStateLifetimeMs, so the wait must
              // outlast it before the row counts as off screen.
              juce::Thread::sleep ((int) MeterComponent::minimisedStateLifetimeMs + 10); },
          [&]
          { setMinimisedByWindowManager (*content, false); } },
    };

    // Carried through all six rounds and flipped while the row is out of sight, so what the unit
    // then reports differs from what the row last showed.
    juce::uint8 lock = 1;

    for (const auto stillReading : { false, true })
    {
        for (const auto& move : moves)
        {
            SCOPED_TRACE (juce::String (move.name) + (stillReading ? ", still reading" : ", read"));
            unit->setLockStatus (lock);
            poll();
            ASSERT_TRUE (MeterComponent::isShowingOnScreen (*status));
            ASSERT_EQ (status->locked, lock);

            move.leave();
            ASSERT_FALSE (MeterComponent::isShowingOnScreen (*status));
            lock = lock != 0 ? 0 : 1;
            unit->setLockStatus (lock);

            if (stillReading)
            {
                // Comes back while the poll waits for the unit's answers.
                devices[0]->setLatency (100);
                // The beat returns while the slowed unit has yet to answer, so the row is back in
                // sight before the reading exists.
                ASSERT_TRUE (status->heartbeat (juce::RelativeTime::seconds (1)));
                move.enter();
                content->createComponentSnapshot (content->getLocalBounds());
                EXPECT_TRUE (pumpUntil ([&]
                                        { return status->locked == lock; }))
                    << "shown as it is read, not at the next poll";
                devices[0]->setLatency (0);
                ASSERT_TRUE (waitForPollThread());
            }
            else
            {
                // The poll finishes with the new value, yet the row must go on holding the old one
                // until it is painted.
                poll();
                EXPECT_NE (status->locked, lock) << "out of sight, the reading waits";

                // The window's next paint, before the next poll.
                move.enter();
                content->createComponentSnapshot (content->getLocalBounds());
                EXPECT_EQ (status->locked, lock);
            }
        }
    }

    controller().pollThread.stop();
}

// Another unit becomes current: while the session reads it, and between its read and
// the announcement that makes its own rows, the first unit's row neither asks it
// nor shows its lock.
TEST_F (ClockRows, aStatusRowShowsNoLockOfAUnitThatBecameCurrentMeanwhile)
{
    auto* status = startOnTdmUnit (4, 0);
    ASSERT_NE (status, nullptr);
    EXPECT_TRUE (status->heartbeat (juce::RelativeTime::seconds (1)));
    ASSERT_EQ (status->locked, 0);

    auto other = plug (lModule, tModuleV3);
    other->setClockSource (4);
    // The opposite of the first unit's 0, so a lock leaking into the old row would be seen.
    other->setLockStatus (1);
    auto& otherDevice = *bus->plug (other);
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getDevices().size() == 2; }));
    pumpFor (20);

    controller().interfaces.setCurrentDeviceIndex (1);
    ASSERT_FALSE (session().hasReadCurrentUnit());
    takeRequests (otherDevice);
    EXPECT_FALSE (status->heartbeat (juce::RelativeTime::seconds (1))) << "being read";

    // A marker that cannot match the empty result expected below, so the test also fails if the
    // callback is never run.
    juce::StringArray requestsBetween { "none asked" };
    session().readAndAnnounce ([&]
                               {
                                   // Drops the session's own read requests, leaving only what the
                                   // beat may add.
                                   takeRequests (otherDevice);
                                   EXPECT_FALSE (status->heartbeat (juce::RelativeTime::seconds (1)));
                                   requestsBetween = takeRequests (otherDevice); });
    ASSERT_TRUE (session().hasReadCurrentUnit());
    EXPECT_EQ (requestsBetween.joinIntoString (", "), "") << "read, not announced yet";
    EXPECT_EQ (status->locked, 0);

    // The rows made for it poll it.
    auto* otherStatus = (build(), statusRow());
    // build() has deleted the first unit's row, so status must not be touched from here on.
    ASSERT_NE (otherStatus, nullptr);
    EXPECT_TRUE (otherStatus->heartbeat (juce::RelativeTime::seconds (1)));
    EXPECT_EQ (otherStatus->locked, 1);
}
