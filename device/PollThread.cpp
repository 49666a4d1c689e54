// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/PollThread.h"

#include <algorithm>

PollThread::PollThread()
    : juce::Thread ("Unit polls")
{
}

PollThread::~PollThread()
{
    stop();
}

void PollThread::start()
{
    if (! isThreadRunning())
        startThread();
}

void PollThread::stop()
{
    signalThreadShouldExit();

    {
        const std::lock_guard<std::mutex> lock (queueLock);

        for (auto& post : queue)
            post.state->busy = false;

        queue.clear();

        while (! repeating.empty())
            removeRepeat (*repeating.back());
    }

    queued.notify_all();

    // The running post ends with its transfer: a poll's time-out, a whole time-out at
    // most, or at once when its unit has left.
    stopThread (-1);
}

//==============================================================================
PollThread::Client::Client (PollThread& thread)
    : owner (thread)
    , state (std::make_shared<State>())
{
}

PollThread::Client::~Client()
{
    // The thread lets go of the repeats when it next looks at them.
    state->alive = false;
    state->ended = true;
}

void PollThread::Client::endRepeats()
{
    const std::lock_guard<std::mutex> lock (owner.queueLock);
    owner.removeRepeat (*state);
}

bool PollThread::Client::isBusy() const noexcept
{
    return state->busy.load();
}

void PollThread::Client::deliverNow()
{
    std::function<void()> kept;

    {
        const std::lock_guard<std::mutex> lock (state->keptLock);
        state->keepDelivery = false;

        // A repeat under way still writes what the kept delivery reads: the thread
        // delivers it as soon as that run is done.
        if (state->repeatRuns)
            return;

        std::swap (kept, state->kept);
    }

    // No repeat starts now that nothing is kept.
    endRepeats();

    if (kept != nullptr)
        kept();
}

bool PollThread::Client::post (std::function<void()> work, std::function<void()> deliver, Delivery delivery, Repeats repeats)
{
    if (state->busy.exchange (true))
        return false;

    // The last post's kept delivery comes before anything of this one. No repeat runs
    // while busy is ours, so it finds what the last one left; the repeats still to come
    // end as this post joins the queue.
    std::function<void()> kept;

    {
        const std::lock_guard<std::mutex> lock (state->keptLock);
        std::swap (kept, state->kept);
        state->keepDelivery = delivery == Delivery::withNextPost;
    }

    if (kept != nullptr)
        kept();

    // Only readings that wait for the next post are repeated: one posted at once would
    // wake the message thread on every run.
    if (delivery != Delivery::withNextPost || repeats.everyMs <= 0)
        repeats = { 0, 0 };

    Post post { state, std::move (work), std::move (deliver), repeats };

    if (! owner.isThreadRunning() || owner.threadShouldExit())
    {
        post.work();
        state->busy = false;
        post.deliver();
        return true;
    }

    {
        const std::lock_guard<std::mutex> lock (owner.queueLock);
        owner.removeRepeat (*state);
        owner.queue.push_back (std::move (post));
    }

    // Told after the lock is let go: woken under it, the thread would only wait for
    // the lock, a second wake for each post.
    owner.queued.notify_one();
    return true;
}

//==============================================================================
void PollThread::run()
{
    using Clock = std::chrono::steady_clock;

    while (! threadShouldExit())
    {
        Post post;
        std::shared_ptr<Client::State> repeat;

        {
            std::unique_lock<std::mutex> lock (queueLock);

            // Posts come before repeats: a repeat only stands in for a beat.
            while (! threadShouldExit() && queue.empty() && repeat == nullptr)
            {
                auto first = getFirstRepeat();

                if (first == nullptr)
                {
                    queued.wait (lock);
                    continue;
                }

                if (first->ended)
                {
                    removeRepeat (*first);
                    continue;
                }

                const auto now = Clock::now();

                if (now < first->nextRepeat)
                {
                    queued.wait_until (lock, first->nextRepeat);
                    continue;
                }

                // Its client holds busy only while it posts, which ends the repeats anyway;
                // a delivery no longer kept (the poller shows again) wants no more runs.
                if (first->busy.exchange (true))
                {
                    removeRepeat (*first);
                    continue;
                }

                {
                    const std::lock_guard<std::mutex> keptLock (first->keptLock);
                    first->repeatRuns = first->keepDelivery;
                }

                if (! first->repeatRuns)
                {
                    removeRepeat (*first);
                    first->busy = false;
                    continue;
                }

                repeat = first;
                post.state = first;
                post.work = first->repeatWork;
            }

            if (threadShouldExit())
            {
                if (repeat != nullptr)
                    repeat->busy = false;

                break;
            }

            if (repeat == nullptr)
            {
                post = std::move (queue.front());
                queue.pop_front();
            }
        }

        const auto started = Clock::now();
        post.work();

        if (threadShouldExit())
        {
            post.state->busy = false;
            break;
        }

        if (repeat != nullptr)
        {
            std::function<void()> shownAgain;

            {
                const std::lock_guard<std::mutex> lock (repeat->keptLock);
                repeat->repeatRuns = false;

                if (! repeat->keepDelivery)
                    std::swap (shownAgain, repeat->kept);
            }

            {
                const std::lock_guard<std::mutex> lock (queueLock);

                // The client may have gone, or stop() come, while the work ran; a poller
                // that shows again has its reading delivered now.
                if (repeat->ended || shownAgain != nullptr)
                    removeRepeat (*repeat);
                else if (repeat->repeatWork != nullptr)
                    moveToNextSlot (repeat);
            }

            if (shownAgain != nullptr)
            {
                deliver (Post { repeat, nullptr, std::move (shownAgain) });
                continue;
            }

            repeat->busy = false;
            continue;
        }

        bool kept = false;

        {
            const std::lock_guard<std::mutex> lock (post.state->keptLock);

            if (post.state->keepDelivery)
            {
                post.state->kept = std::move (post.deliver);
                kept = true;
            }
        }

        if (kept)
        {
            if (post.repeats.count > 0)
            {
                const std::lock_guard<std::mutex> lock (queueLock);

                if (! post.state->ended)
                {
                    const auto every = std::chrono::milliseconds (post.repeats.everyMs);
                    post.state->repeatWork = post.work;
                    post.state->repeatEvery = every;
                    post.state->nextRepeat = started;
                    post.state->repeatsEnd = started + (post.repeats.count + 1) * every;
                    repeating.push_back (post.state);
                    moveToNextSlot (post.state);
                }
            }

            post.state->busy = false;
            continue;
        }

        deliver (std::move (post));
    }
}

void PollThread::moveToNextSlot (const std::shared_ptr<Client::State>& state)
{
    const auto now = std::chrono::steady_clock::now();

    do
        state->nextRepeat += state->repeatEvery;
    while (state->nextRepeat <= now);

    if (state->nextRepeat >= state->repeatsEnd)
        removeRepeat (*state);
}

std::shared_ptr<PollThread::Client::State> PollThread::getFirstRepeat() const
{
    std::shared_ptr<Client::State> first;

    for (const auto& state : repeating)
        if (first == nullptr || state->nextRepeat < first->nextRepeat)
            first = state;

    return first;
}

void PollThread::removeRepeat (Client::State& state)
{
    state.repeatWork = nullptr;

    repeating.erase (std::remove_if (repeating.begin(), repeating.end(), [&state] (const auto& s)
                                     { return s.get() == &state; }),
                     repeating.end());
}

void PollThread::deliver (Post&& post)
{
    auto state = post.state;
    auto shared = std::make_shared<Post> (std::move (post));

    const auto posted = juce::MessageManager::callAsync ([shared]
                                                         {
                                                             shared->state->busy = false;

                                                             if (shared->state->alive)
                                                                 shared->deliver(); });

    // The message loop has stopped: nobody is left to deliver to.
    if (! posted)
        state->busy = false;
}
