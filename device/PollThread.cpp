// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/PollThread.h"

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
    state->alive = false;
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
        std::swap (kept, state->kept);
        state->keepDelivery = false;
    }

    if (kept != nullptr)
        kept();
}

bool PollThread::Client::post (std::function<void()> work, std::function<void()> deliver, Delivery delivery)
{
    if (state->busy.exchange (true))
        return false;

    // The last post's kept delivery comes before anything of this one.
    std::function<void()> kept;

    {
        const std::lock_guard<std::mutex> lock (state->keptLock);
        std::swap (kept, state->kept);
        state->keepDelivery = delivery == Delivery::withNextPost;
    }

    if (kept != nullptr)
        kept();

    Post post { state, std::move (work), std::move (deliver) };

    if (! owner.isThreadRunning() || owner.threadShouldExit())
    {
        post.work();
        state->busy = false;
        post.deliver();
        return true;
    }

    {
        const std::lock_guard<std::mutex> lock (owner.queueLock);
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
    while (! threadShouldExit())
    {
        Post post;

        {
            std::unique_lock<std::mutex> lock (queueLock);
            queued.wait (lock, [this]
                         { return ! queue.empty() || threadShouldExit(); });

            if (queue.empty())
                break;

            post = std::move (queue.front());
            queue.pop_front();
        }

        post.work();

        if (threadShouldExit())
        {
            post.state->busy = false;
            break;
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
            post.state->busy = false;
            continue;
        }

        deliver (std::move (post));
    }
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
