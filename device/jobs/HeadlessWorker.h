// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/jobs/JobWorker.h"

//==============================================================================
/**
    A JobWorker without a window, for runs without a display: the body runs on a
    plain thread, and a message-thread timer reports its end the way the progress
    window does: once it sees the thread gone (or a cancel), it stops the thread and
    calls the job's threadComplete. Tests derive from it to watch the jobs.
*/
class HeadlessWorker : public JobWorker
    , private juce::Thread
    , private juce::Timer
{
public:
    HeadlessWorker (BackgroundJob& job, const Options& options);
    ~HeadlessWorker() override;

    void launch (juce::Thread::Priority priority) override;

    /** The end is reported as cancelled, once the thread has stopped. */
    void cancel() override;

    void stop() override;
    bool threadShouldExit() const override;

private:
    void run() override;
    void timerCallback() override;

    BackgroundJob& job;
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlessWorker)
};
