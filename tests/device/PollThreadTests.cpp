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
// Runs PollThread through its Client handles from the message thread: a post's work runs on the
// poll thread, and its delivery then runs on the message thread or is kept for the client's next
// post. Each test posts, then pumps the message loop until a condition holds, because a posted
// delivery arrives only while messages are dispatched. What the work shares across threads is
// atomic or locked; delivery counters are plain variables, since deliveries touch them on the
// message thread. Repeating work holds its state by shared pointer, as a run may still be under
// way when the client or the test's scope ends.
bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

/** Holds a run of a poll's work on the thread while closed. */
struct RunGate
{
    // Called from inside a post's work, it sleeps in 1 ms steps while the gate is closed and
    // returns at once when it is open. held is set in the loop and not cleared, so it tells that a
    // run has reached the closed gate, not that one is still there. Close a gate once per test.
    void passThrough()
    {
        while (closed.load())
        {
            held = true;
            juce::Thread::sleep (1);
        }
    }

    // The test writes closed while the work reads it, and the other way round for held, so both
    // are atomic. The gate starts open, which lets the first run of a repeated post through.
    std::atomic<bool> closed { false }, held { false };
};
} // namespace

TEST (PollThread, PostsRunInTheirOrderOnTheThreadAndDeliverOnTheMessageThread)
{
    PollThread thread;
    thread.start();
    // The clients are built on the thread, so they are declared after it and destroyed before it.
    PollThread::Client first (thread), second (thread);

    juce::StringArray order;
    juce::CriticalSection orderLock;
    std::atomic<bool> workOnMessageThread { false };
    bool deliverOffMessageThread = false;
    int delivered = 0;

    // name is copied because post() returns before the work runs. Everything else is captured by
    // reference, so the test has to see its deliveries arrive before these locals go.
    auto post = [&] (PollThread::Client& client, const juce::String& name)
    {
        return client.post ([&, name]
                            {
                                workOnMessageThread = workOnMessageThread || isMessageThread();
                                // Keeps the first post at work while the second is queued and
                                // "again" is tried, so the busy checks do not race with the end of
                                // the work.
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
    // The refused post must leave nothing behind: "again" appearing in order would break the
    // comparison below.
    EXPECT_FALSE (post (first, "again")) << "one post of a client at a time";

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered == 2; }));
    // Read without orderLock: both deliveries have arrived, each after its own work, so nothing
    // writes order any more.
    EXPECT_EQ (order, juce::StringArray ({ "first", "second" }));
    EXPECT_FALSE (workOnMessageThread.load());
    EXPECT_FALSE (deliverOffMessageThread);
    EXPECT_FALSE (first.isBusy());
    // Delivery frees the client, so the one refused a moment ago is accepted again.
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
        // The 50 ms of work outlast the block, so the client goes while its post is under way. The
        // counters are declared outside the block because the work can still write to them after
        // that.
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
    // Gives a stray delivery the chance to arrive; without pumping, a delivered count of 0 would
    // prove nothing.
    vorn::test::pumpFor (50);
    EXPECT_EQ (worked.load(), 1);
    EXPECT_EQ (delivered, 0);
    // Dropping a waiting post must also free its client, or that client could never post again.
    EXPECT_FALSE (waiting.isBusy());

    // Stopped, a post runs at once where it is made.
    EXPECT_TRUE (waiting.post ([&]
                               { ++worked; },
                               [&]
                               { ++delivered; }));
    // worked goes from 1 to 2 and delivered from 0 to 1 with no pumping in between, so both the
    // work and the delivery ran inside post().
    EXPECT_EQ (worked.load(), 2);
    EXPECT_EQ (delivered, 1);
}

TEST (PollThread, PollsAndMessageThreadRequestsShareTheUnitAndAQuitEndsThemAtOnce)
{
    vorn::test::LogCapture log;
    auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
    auto device = bus->plug (vorn::test::makeSimulatedUnit (1));
    TyxXUInterfaces units (std::move (bus));
    // The bus reports through the message thread, so the plugged unit is listed only after
    // messages have been dispatched.
    vorn::test::pumpFor (30);
    auto unit = units.getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    SimulatedUsbDevice::resetProcessOverlapCount();

    PollThread thread;
    thread.start();
    PollThread::Client meters (thread);
    std::atomic<int> polls { 0 };
    int requests = 0;
    // Makes each transfer last long enough for a poll and a message thread request to collide if
    // nothing kept them apart.
    device->setLatency (5);

    // Polls on the thread and requests on the message thread, for a while.
    const auto end = juce::Time::getMillisecondCounter() + 300;

    while (juce::Time::getMillisecondCounter() < end)
    {
        // The result is ignored on purpose: while the previous poll is unfinished or undelivered
        // the post is refused, and a later turn of the loop tries again. unit is captured by
        // value, so the work holds its own reference.
        meters.post ([unit, &polls]
                     {
                         juce::uint8 peaks[16] = {};
                         unit->getRequest (TyxXUInterface::controlUnitId, 0xA0, 0, peaks, sizeof (peaks), "output peak meters",
                                           TyxXUInterface::RequestKind::poll);
                         ++polls; },
                     [] {});

        juce::uint8 gain = 0;
        // getRequest() returns an error text, so an empty string means success.
        EXPECT_TRUE (unit->getRequest (TyxXUInterface::controlUnitId, 0x82, 0, &gain, 1, "MIC gain 0").isEmpty());
        ++requests;
        // Lets the poll's delivery run, which frees the client for the next turn.
        vorn::test::pumpFor (5);
    }

    // Both counts must be above 0, or the overlap check below would pass without the two sides
    // ever having competed.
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

    // Waits until the transfer has begun, so that the quit has to break off a running request and
    // does not merely find a waiting post.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return device->getInFlight() > 0; }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The order matters: leaveAll() breaks off the transfer, then stop() waits for the work to
    // end. With stop() first, the wait could last the full 1500 ms of the request, far over the
    // 500 ms allowed below.
    units.leaveAll();
    thread.stop();
    // True without pumping, because stop() returns only after the running work has finished.
    EXPECT_TRUE (ended.load());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);

    // Counted after the quit: the next request must come back with the quitting text and leave
    // this number unchanged, which shows that it never reached the device.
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

    // The work is empty, since only the delivery matters here. name is copied because a kept
    // delivery runs long after this call has returned.
    const auto post = [&] (const juce::String& name, PollThread::Client::Delivery delivery)
    {
        return client.post ([] {}, [&delivered, name]
                            { delivered.add (name); },
                            delivery);
    };

    ASSERT_TRUE (post ("kept", PollThread::Client::Delivery::withNextPost));
    // A kept delivery does not hold the client busy; only the work does. That is what lets the
    // next post in to collect it.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! client.isBusy(); }));
    vorn::test::pumpFor (50);
    EXPECT_TRUE (delivered.isEmpty()) << "nothing is posted to the message thread";

    ASSERT_TRUE (post ("posted", PollThread::Client::Delivery::posted));
    // No messages are dispatched between the post and this check, so "kept" ran inside post()
    // itself, while "posted" still waits for the message loop.
    EXPECT_EQ (delivered, juce::StringArray ({ "kept" })) << "the next post runs it before its own";
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered.size() == 2; }));
    EXPECT_EQ (delivered, juce::StringArray ({ "kept", "posted" }));
}

// Many clients post at once, the thread stops while their posts wait and starts again:
// every post runs at most once and in its order, none is delivered after the stop
// dropped it, every client is free again, and the thread serves posts after each start.
TEST (PollThread, ManyPostsAtOnceAndAStopAmidThemLeaveEveryClientFree)
{
    struct Case
    {
        const char* name;
        int clients;
        int workMs;    // how long each post's work takes
        bool stopAmid; // stop while posts wait
    };

    // In the last case 16 posts of 5 ms make about 80 ms of work, so a stop right after posting
    // finds posts still waiting.
    const Case cases[] = {
        { "many posts at once, all served", 64, 0, false },
        { "a stop while quick posts wait", 64, 0, true },
        { "a stop while slow posts wait", 16, 5, true },
    };

    // One thread object serves all 3 x 20 = 60 rounds, so each round also tests a restart after
    // the stop that ended the one before.
    PollThread thread;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (int round = 0; round < 20; ++round)
        {
            thread.start();
            juce::OwnedArray<PollThread::Client> clients;
            juce::CriticalSection orderLock;
            juce::Array<int> order;
            int delivered = 0;

            for (int i = 0; i < c.clients; ++i)
                clients.add (new PollThread::Client (thread));

            // i and workMs are copied because the loop moves on before the work runs. The other
            // captures are references into this round, which is why the round waits for every
            // client before it ends.
            for (int i = 0; i < c.clients; ++i)
                ASSERT_TRUE (clients[i]->post ([&, i, workMs = c.workMs]
                                               {
                                                   if (workMs > 0)
                                                       juce::Thread::sleep (workMs);

                                                   const juce::ScopedLock sl (orderLock);
                                                   order.add (i); },
                                               [&]
                                               { ++delivered; }));

            if (c.stopAmid)
                thread.stop();

            // Needed after a stop too: a post whose work had finished may still have its delivery
            // waiting in the message loop.
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                {
                                                    for (auto* client : clients)
                                                        if (client->isBusy())
                                                            return false;

                                                    return true; }));

            // Held until the round ends, so the work of the two posts below must not take
            // orderLock: on the poll thread it would block while this thread pumps for it.
            const juce::ScopedLock sl (orderLock);

            // Strictly rising numbers prove the order and that no post ran twice. Gaps are
            // allowed, as a stop drops posts from the queue: 0, 1, 2 passes, 0, 1, 1 fails.
            for (int i = 1; i < order.size(); ++i)
                EXPECT_LT (order[i - 1], order[i]) << "in the order they came";

            if (c.stopAmid)
            {
                // Work that ran may lose its delivery to the stop, so fewer deliveries than runs
                // are fine. More would mean that a dropped post was delivered.
                EXPECT_LE (delivered, order.size());
                EXPECT_FALSE (thread.isRunning());
            }
            else
            {
                EXPECT_EQ (order.size(), c.clients);
                EXPECT_EQ (delivered, c.clients);
            }

            // Stopped, a post runs where it is made; started again, on the thread.
            thread.stop();
            // Starts as the opposite of what the first check expects, so work that never ran fails
            // it. The first post leaves it false, which does the same for the second check.
            std::atomic<bool> onThread { true };
            EXPECT_TRUE (clients[0]->post ([&]
                                           { onThread = ! isMessageThread(); },
                                           [] {}));
            EXPECT_FALSE (onThread.load());

            thread.start();
            EXPECT_TRUE (clients[0]->post ([&]
                                           { onThread = ! isMessageThread(); },
                                           [] {}));
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return ! clients[0]->isBusy(); }));
            EXPECT_TRUE (onThread.load());
            thread.stop();
        }
    }
}

TEST (PollThread, AKeptPostRepeatsItsWorkOnTheThreadUntilItsCountTheNextPostTheClientsEndOrAStop)
{
    using Ending = std::function<void (PollThread&, std::unique_ptr<PollThread::Client>&)>;

    struct Case
    {
        const char* name;
        PollThread::Client::Repeats repeats;
        Ending end; // null: the repeats run out
        // Set where the ending makes a post, the one ending after which the kept delivery is
        // checked.
        bool postsNext = false;
    };

    // ASSERT_TRUE leaves only this lambda when it fails, and it needs a function returning void,
    // as Ending is.
    const Ending nextPost = [] (PollThread&, std::unique_ptr<PollThread::Client>& client)
    {
        // A repeat that runs holds the client busy: the post waits for its end.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return client->post ([] {}, [] {}, PollThread::Client::Delivery::withNextPost); }));
    };

    // The repeats are a period in ms and a count. 1000 repeats at 20 ms would go on for 20 s, so
    // in the last three cases runs that cease early were ceased by the ending.
    const Case cases[] = {
        { "the repeats run out", { 50, 3 }, nullptr },
        { "the next post", { 20, 1000 }, nextPost, true },
        { "the client ends", { 20, 1000 }, [] (PollThread&, std::unique_ptr<PollThread::Client>& client)
          { client = nullptr; } },
        { "the thread stops", { 20, 1000 }, [] (PollThread& thread, std::unique_ptr<PollThread::Client>&)
          { thread.stop(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PollThread thread;
        thread.start();
        auto client = std::make_unique<PollThread::Client> (thread);

        // The work holds copies of these pointers. thread is declared before them and destroyed
        // after them, so a run still under way could otherwise write to locals that are gone.
        auto runs = std::make_shared<std::atomic<int>> (0);
        auto firstMs = std::make_shared<std::atomic<double>> (0.0);
        auto lastMs = std::make_shared<std::atomic<double>> (0.0);
        auto offMessageThread = std::make_shared<std::atomic<bool>> (true);
        // -1 tells a delivery that never ran from one that found 0 runs.
        int deliveredRuns = -1;

        ASSERT_TRUE (client->post ([runs, firstMs, lastMs, offMessageThread]
                                   {
                                       const auto now = juce::Time::getMillisecondCounterHiRes();
                                       if (runs->load() == 0)
                                           *firstMs = now;

                                       *lastMs = now;
                                       *offMessageThread = *offMessageThread && ! isMessageThread();
                                       // Counted last, so whoever sees the new count also finds
                                       // this run's times already stored.
                                       ++*runs; },
                                   [runs, &deliveredRuns]
                                   { deliveredRuns = runs->load(); },
                                   PollThread::Client::Delivery::withNextPost,
                                   c.repeats));

        if (c.end == nullptr)
        {
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return ! client->isBusy() && runs->load() > 1; }));
            // For 3 repeats at 50 ms this is (3 + 2) * 50 = 250 ms: the time of all the repeats
            // and two periods more, in which a surplus run would show.
            juce::Thread::sleep ((c.repeats.count + 2) * c.repeats.everyMs);

            // A slot reached too late to end before the next post's time is missed.
            const auto ran = runs->load();
            EXPECT_LE (ran, 1 + c.repeats.count) << "no more than asked";

            // Each run keeps to its slot on the thread's clock.
            EXPECT_GE (*lastMs - *firstMs, (ran - 1) * c.repeats.everyMs - 1.0);
            EXPECT_TRUE (offMessageThread->load());

            // The kept delivery finds what the last run left.
            ASSERT_TRUE (client->post ([] {}, [] {}));
            // Checked without pumping, as the new post runs the kept delivery before it returns.
            EXPECT_EQ (deliveredRuns, ran);
            vorn::test::pumpFor (10);
            continue;
        }

        // Three runs are the first one and two repeats, so the ending meets a post that is already
        // repeating.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return runs->load() >= 3; }));
        c.end (thread, client);

        // A run that had begun ends; nothing runs after it.
        const auto atEnd = runs->load();
        juce::Thread::sleep (6 * c.repeats.everyMs);
        // The count was taken after the ending, but a run under way at that moment may still add
        // itself, hence the one extra.
        EXPECT_LE (runs->load(), atEnd + 1);
        const auto settled = runs->load();
        // A second wait of 6 * 20 = 120 ms. Repeats that had gone on would add several runs here,
        // so an unchanged count shows that they are over.
        juce::Thread::sleep (6 * c.repeats.everyMs);
        EXPECT_EQ (runs->load(), settled);

        if (c.postsNext)
        {
            EXPECT_EQ (deliveredRuns, settled) << "the next post delivered what the last run left";
        }

        vorn::test::pumpFor (10);
    }
}

TEST (PollThread, APostWaitsForARepeatThatRunsAndOnlyKeptPostsOnARunningThreadRepeat)
{
    PollThread thread;
    PollThread::Client client (thread);
    int runs = 0;

    // Inline, before the thread starts: once.
    ASSERT_TRUE (client.post ([&runs]
                              { ++runs; },
                              [] {},
                              PollThread::Client::Delivery::withNextPost,
                              { 10, 5 }));
    // Five repeats at 10 ms would need about 50 ms, so 100 ms is enough for them to show up.
    vorn::test::pumpFor (100);
    EXPECT_EQ (runs, 1);

    thread.start();
    auto counted = std::make_shared<std::atomic<int>> (0);

    // A delivery posted at once is not repeated: each run would wake the message thread.
    int delivered = 0;
    ASSERT_TRUE (client.post ([counted]
                              { ++*counted; },
                              [&delivered]
                              { ++delivered; },
                              PollThread::Client::Delivery::posted,
                              { 10, 5 }));
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return delivered == 1; }));
    vorn::test::pumpFor (100);
    EXPECT_EQ (counted->load(), 1);
    EXPECT_EQ (delivered, 1);

    // A repeat that runs holds the client: its next post is refused until it ends.
    auto gate = std::make_shared<RunGate>();
    ASSERT_TRUE (client.post ([gate, counted]
                              {
                                  // Counted before the gate, so a run held there is already in the
                                  // count.
                                  ++*counted;
                                  gate->passThrough(); },
                              [] {},
                              PollThread::Client::Delivery::withNextPost,
                              { 10, 1000 }));
    // counted stands at 1 from the post before, so 2 means the first gated run has begun, and a
    // free client means it has ended. Between repeats the client is not busy.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return counted->load() == 2 && ! client.isBusy(); }));
    // Closed only now, because a first run is busy in any case; it is a repeat that has to be
    // caught at work.
    gate->closed = true;
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return gate->held.load(); }));
    EXPECT_TRUE (client.isBusy());
    EXPECT_FALSE (client.post ([] {}, [] {}));

    gate->closed = false;
    // Tried again and again, as the held run needs a moment to leave the gate. The first post
    // accepted also ends the repeats, so the count must stand still from here on.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return client.post ([] {}, [] {}); }));
    const auto settled = counted->load();
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! client.isBusy(); }));
    vorn::test::pumpFor (60);
    EXPECT_EQ (counted->load(), settled);
}

// A poller in sight again takes what it kept at once: a delivery already kept, or the
// one of a post still at work, which is then posted instead of kept.
TEST (PollThread, DeliverNowTakesAKeptDeliveryAndPostsTheOneUnderWay)
{
    for (const auto stillAtWork : { false, true })
    {
        SCOPED_TRACE (stillAtWork ? "still at work" : "kept");
        int delivered = 0;
        // A signal given before the wait is remembered, so signalling early lets the work pass
        // straight through. The work's 5 s limit keeps a failed test from hanging.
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
        // A kept delivery runs inside deliverNow(), giving 1 at once. With the work still waiting
        // on release there is nothing to deliver yet, so the count stays 0 until that work ends.
        EXPECT_EQ (delivered, stillAtWork ? 0 : 1);

        release->signal();
        EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                            { return delivered == 1 && ! client.isBusy(); }));
        // Time for a second delivery to show up, in case the same one were both kept and posted.
        vorn::test::pumpFor (20);
        EXPECT_EQ (delivered, 1) << "delivered once";

        // A later post keeps its delivery again when told so.
        ASSERT_TRUE (client.post ([] {}, [&delivered]
                                  { ++delivered; },
                                  PollThread::Client::Delivery::withNextPost));
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return ! client.isBusy(); }));
        vorn::test::pumpFor (20);
        // Still 1: the earlier deliverNow() applied to the post of that time and does not turn
        // later kept deliveries into posted ones.
        EXPECT_EQ (delivered, 1);
        thread.stop();
    }
}

TEST (PollThread, DeliverNowWhileARepeatRunsDeliversWhatThatRunLeftOnceItIsDoneAndEndsTheRepeats)
{
    PollThread thread;
    thread.start();
    PollThread::Client client (thread);

    auto runs = std::make_shared<std::atomic<int>> (0);
    auto gate = std::make_shared<RunGate>();
    // delivered holds the run count the delivery found, deliveries how often it ran; -1 stands for
    // not yet.
    int delivered = -1, deliveries = 0;

    ASSERT_TRUE (client.post ([runs, gate]
                              {
                                  // The gate comes before the count here, so a held run has not
                                  // yet left its result. A delivery made too early would find a
                                  // count one short.
                                  gate->passThrough();
                                  ++*runs; },
                              [runs, &delivered, &deliveries]
                              {
                                  delivered = runs->load();
                                  ++deliveries; },
                              PollThread::Client::Delivery::withNextPost,
                              { 10, 1000 }));
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return runs->load() == 1 && ! client.isBusy(); }));

    // The page shows again while a repeat still writes the readings: they come when it is done.
    gate->closed = true;
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return gate->held.load(); }));
    client.deliverNow();
    // The held run cannot finish, so a delivery in these 30 ms would have come before the result
    // it is meant to bring.
    vorn::test::pumpFor (30);
    EXPECT_EQ (deliveries, 0);

    gate->closed = false;
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return deliveries == 1; }));
    EXPECT_EQ (delivered, runs->load()) << "the delivery found what the last run left";

    const auto settled = runs->load();
    // Six periods of 10 ms, in which a repeat that was still due would raise the count.
    vorn::test::pumpFor (60);
    EXPECT_EQ (runs->load(), settled) << "no repeat after the readings went";
    EXPECT_FALSE (client.isBusy());
    EXPECT_EQ (deliveries, 1);
}
