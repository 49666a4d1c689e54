// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The thread on which the unit's polls (the meters, the clock-lock row, the
    combination page) and the session's reads send their requests, so that no wait
    for a slow or silent unit holds the message thread.

    The heartbeat still sets the cadence on the message thread: each poller posts its
    work there, the thread runs the posts one after the other in the order they came,
    and each poller's delivery then runs on the message thread, where the readings
    reach the components. The device lock still serialises every transfer.

    While no window shows, the heartbeat beats less often and a poll whose readings
    nobody sees asks the thread to repeat its work on the thread's own clock until the
    next beat: the unit is asked as often as before, and only this thread wakes for it.

    Until start() is called, and after stop(), a post runs at once on the caller's
    thread, delivery included (and is not repeated): tests drive the polls beat by beat
    that way.
*/
class PollThread : private juce::Thread
{
public:
    PollThread();

    /** Stops the thread (see stop()). */
    ~PollThread() override;

    /** Starts the thread; posts from now on run on it. Message thread. */
    void start();

    /** Drops the posts that wait and waits for the one that runs; its delivery is
        dropped. Posts from now on run inline again. Message thread. */
    void stop();

    /** True between start() and stop(). */
    bool isRunning() const noexcept { return isThreadRunning(); }

    //==============================================================================
    /**
        One poller's road to the thread: at most one of its posts waits or runs at a
        time, and no delivery reaches a poller that has gone. Create, use and destroy
        it on the message thread.
    */
    class Client
    {
    public:
        explicit Client (PollThread& thread);

        /** Drops a delivery still to come; never waits for the poll thread. */
        ~Client();

        /** How a post's delivery reaches the message thread. */
        enum class Delivery
        {
            /** Posted as soon as the work is done. */
            posted,

            /** Kept until this client's next post, which runs it first: for a poller
                whose readings nobody sees meanwhile, so that a poll does not wake the
                message thread a second time. */
            withNextPost
        };

        /** How often the thread runs a post's work again after its first run, on its
            own clock: for a delivery kept for the next post, whose readings nobody sees
            until then. The repeats keep to their slots, everyMs apart from the first
            run: a slot that a run outlasts is missed, as a beat is that finds a poll
            busy. The client's next post, its end and stop() end them. */
        struct Repeats
        {
            int everyMs, count;
        };

        /** Runs work on the poll thread, then deliver on the message thread, unless
            this client's last post has not been delivered yet (or a repeat of its work
            runs): false then, and nothing happens. Work must touch only what it
            captured (never the poller itself): the poller may go while it runs. A kept
            delivery finds what the last run of the work left. */
        bool post (std::function<void()> work, std::function<void()> deliver, Delivery delivery = Delivery::posted, Repeats repeats = { 0, 0 });

        /** True from a post until its delivery (or, for a delivery kept for the next
            post, until its work is done). */
        bool isBusy() const noexcept;

        /** For a poller that shows again: runs a delivery kept for the next post now,
            and has a post still under way deliver as soon as its work is done, however
            it was posted. Message thread. */
        void deliverNow();

    private:
        friend class PollThread;

        struct State
        {
            std::atomic<bool> busy { false };
            bool alive = true; // message thread only

            // A delivery kept for the next post: set on the poll thread before busy
            // clears, taken on the message thread. Whether the post under way keeps
            // its delivery is decided under the same lock when its work is done, so
            // that deliverNow() either finds it kept or has it posted.
            std::mutex keptLock;
            std::function<void()> kept;
            bool keepDelivery = false;

            // Under the same lock: a repeat's work runs, so the kept delivery must wait
            // for it. A repeat starts only while the delivery is still kept.
            bool repeatRuns = false;

            // The repeats still to come, guarded by the thread's queue lock; while one
            // runs, busy is held by it.
            std::function<void()> repeatWork;
            std::chrono::milliseconds repeatEvery { 0 };
            std::atomic<bool> ended { false }; // the client has gone: nothing of it is repeated
            std::chrono::steady_clock::time_point nextRepeat, repeatsEnd;
        };

        void endRepeats();

        PollThread& owner;
        std::shared_ptr<State> state;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Client)
    };

private:
    struct Post
    {
        std::shared_ptr<Client::State> state;
        std::function<void()> work, deliver;
        Client::Repeats repeats { 0, 0 };
    };

    void run() override;
    static void deliver (Post&& post);

    /** The client whose repeat is due first, or null; with the queue lock held. */
    std::shared_ptr<Client::State> getFirstRepeat() const;
    void removeRepeat (Client::State&);

    /** Moves a client's next repeat to its first slot after now, or ends its repeats
        when none is left; with the queue lock held. */
    void moveToNextSlot (const std::shared_ptr<Client::State>&);

    std::mutex queueLock;
    std::deque<Post> queue;
    std::condition_variable queued;
    std::vector<std::shared_ptr<Client::State>> repeating;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PollThread)
};
