// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LogCapture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SimulatedUnits.h"

#include "device/PollThread.h"
#include "device/TyxXUInterfaces.h"
#include "simulator/SimulatedBus.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }
} // namespace

TEST (PollThread, PostsRunInTheirOrderOnTheThreadAndDeliverOnTheMessageThread)
{
    PollThread thread;
    thread.start();
    PollThread::Client first (thread), second (thread);

    juce::StringArray order;
    juce::CriticalSection orderLock;
    std::atomic<bool> workOnMessageThread { false };
    bool deliverOffMessageThread = false;
    int delivered = 0;

    auto post = [&] (PollThread::Client& client, const juce::String& name)
    {
        return client.post ([&, name]
                            {
                                workOnMessageThread = workOnMessageThread || isMessageThread();
                                juce::Thread::sleep (20);
                                const juce::ScopedLock sl (orderLock);
                                order.add (name); },
                            [&]
                            {
                                deliverOffMessageThread = deliverOffMessageThread || ! isMessageThread();
                                ++delivered; });
    };

    EXPECT_TRUE (post (first, "first"));
    EXPECT_TRUE (post (second, "second"));
    EXPECT_TRUE (first.isBusy());
    EXPECT_FALSE (post (first, "again")) << "one post of a client at a time";

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered == 2; }));
    EXPECT_EQ (order, juce::StringArray ({ "first", "second" }));
    EXPECT_FALSE (workOnMessageThread.load());
    EXPECT_FALSE (deliverOffMessageThread);
    EXPECT_FALSE (first.isBusy());
    EXPECT_TRUE (post (first, "third"));
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered == 3; }));
}

TEST (PollThread, AClientThatWentGetsNoDeliveryAndStopDropsWhatWaits)
{
    PollThread thread;
    thread.start();
    std::atomic<int> worked { 0 };
    int delivered = 0;

    {
        PollThread::Client gone (thread);
        gone.post ([&]
                   {
                       juce::Thread::sleep (50);
                       ++worked; },
                   [&]
                   { ++delivered; });
    }

    PollThread::Client waiting (thread);
    waiting.post ([&]
                  { ++worked; },
                  [&]
                  { ++delivered; });

    // The first post runs; stop() waits for it and drops the second.
    juce::Thread::sleep (10);
    thread.stop();
    vorn::test::pumpFor (50);
    EXPECT_EQ (worked.load(), 1);
    EXPECT_EQ (delivered, 0);
    EXPECT_FALSE (waiting.isBusy());

    // Stopped, a post runs at once where it is made.
    EXPECT_TRUE (waiting.post ([&]
                               { ++worked; },
                               [&]
                               { ++delivered; }));
    EXPECT_EQ (worked.load(), 2);
    EXPECT_EQ (delivered, 1);
}

TEST (PollThread, PollsAndMessageThreadRequestsShareTheUnitAndAQuitEndsThemAtOnce)
{
    vorn::test::LogCapture log;
    auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
    auto device = bus->plug (vorn::test::makeSimulatedUnit (1));
    TyxXUInterfaces units (std::move (bus));
    vorn::test::pumpFor (30);
    auto unit = units.getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    SimulatedUsbDevice::resetProcessOverlapCount();

    PollThread thread;
    thread.start();
    PollThread::Client meters (thread);
    std::atomic<int> polls { 0 };
    int requests = 0;
    device->setLatency (5);

    // Polls on the thread and requests on the message thread, for a while.
    const auto end = juce::Time::getMillisecondCounter() + 300;

    while (juce::Time::getMillisecondCounter() < end)
    {
        meters.post ([unit, &polls]
                     {
                         juce::uint8 peaks[16] = {};
                         unit->getRequest (TyxXUInterface::controlUnitId, 0xA0, 0, peaks, sizeof (peaks), "output peak meters",
                                           TyxXUInterface::RequestKind::poll);
                         ++polls; },
                     [] {});

        juce::uint8 gain = 0;
        EXPECT_TRUE (unit->getRequest (TyxXUInterface::controlUnitId, 0x82, 0, &gain, 1, "MIC gain 0").isEmpty());
        ++requests;
        vorn::test::pumpFor (5);
    }

    EXPECT_GT (polls.load(), 0);
    EXPECT_GT (requests, 0);
    EXPECT_EQ (device->getOverlapCount(), 0) << "the device lock serialises every transfer";

    // A slow request in flight on the thread: the quit ends it, and nothing more is sent.
    device->setLatency (1500);
    std::atomic<bool> ended { false };
    meters.post ([unit, &ended]
                 {
                     juce::uint8 gain = 0;
                     unit->getRequest (TyxXUInterface::controlUnitId, 0x82, 0, &gain, 1, "MIC gain 0");
                     ended = true; },
                 [] {});

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return device->getInFlight() > 0; }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    units.leaveAll();
    thread.stop();
    EXPECT_TRUE (ended.load());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);

    const auto sent = device->getRecords().size();
    juce::uint8 gain = 0;
    EXPECT_TRUE (unit->getRequest (TyxXUInterface::controlUnitId, 0x82, 0, &gain, 1, "MIC gain 0").contains ("the program is quitting"));
    EXPECT_EQ (device->getRecords().size(), sent);
}

TEST (PollThread, ADeliveryKeptForTheNextPostComesFirstInThatPost)
{
    PollThread thread;
    thread.start();
    PollThread::Client client (thread);
    juce::StringArray delivered;

    const auto post = [&] (const juce::String& name, PollThread::Client::Delivery delivery)
    {
        return client.post ([] {}, [&delivered, name]
                            { delivered.add (name); },
                            delivery);
    };

    ASSERT_TRUE (post ("kept", PollThread::Client::Delivery::withNextPost));
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! client.isBusy(); }));
    vorn::test::pumpFor (50);
    EXPECT_TRUE (delivered.isEmpty()) << "nothing is posted to the message thread";

    ASSERT_TRUE (post ("posted", PollThread::Client::Delivery::posted));
    EXPECT_EQ (delivered, juce::StringArray ({ "kept" })) << "the next post runs it before its own";
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered.size() == 2; }));
    EXPECT_EQ (delivered, juce::StringArray ({ "kept", "posted" }));
}

// A poller in sight again takes what it kept at once: a delivery already kept, or the
// one of a post still at work, which is then posted instead of kept.
TEST (PollThread, DeliverNowTakesAKeptDeliveryAndPostsTheOneUnderWay)
{
    for (const auto stillAtWork : { false, true })
    {
        SCOPED_TRACE (stillAtWork ? "still at work" : "kept");
        int delivered = 0;
        auto release = std::make_shared<juce::WaitableEvent>();
        PollThread thread;
        thread.start();
        PollThread::Client client (thread);

        if (! stillAtWork)
            release->signal();

        ASSERT_TRUE (client.post ([release]
                                  { release->wait (5000); },
                                  [&delivered]
                                  { ++delivered; },
                                  PollThread::Client::Delivery::withNextPost));

        if (! stillAtWork)
        {
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return ! client.isBusy(); }));
        }

        client.deliverNow();
        EXPECT_EQ (delivered, stillAtWork ? 0 : 1);

        release->signal();
        EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                            { return delivered == 1 && ! client.isBusy(); }));
        vorn::test::pumpFor (20);
        EXPECT_EQ (delivered, 1) << "delivered once";

        // A later post keeps its delivery again when told so.
        ASSERT_TRUE (client.post ([] {}, [&delivered]
                                  { ++delivered; },
                                  PollThread::Client::Delivery::withNextPost));
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return ! client.isBusy(); }));
        vorn::test::pumpFor (20);
        EXPECT_EQ (delivered, 1);
        thread.stop();
    }
}
