// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/models/TDMConfiguration.h"

#include <atomic>

namespace vorn::test
{
/** Runs a register task's body on a plain thread and reports its end the way the
    progress window does: a message-thread timer that sees the thread gone (or a cancel)
    stops the thread and calls threadComplete. No display is needed. */
class HeadlessTaskWorker final : public TDMConfiguration::TaskWorker
    , private juce::Thread
    , private juce::Timer
{
public:
    /** What the test sees of the workers a model made. */
    struct Record
    {
        int made = 0;
        int launches = 0;
        juce::String lastStatus;
        juce::Component* lastParent = nullptr;
        std::atomic<double> progress { 0.0 };
        HeadlessTaskWorker* current = nullptr; // the newest worker still alive
    };

    HeadlessTaskWorker (TDMConfiguration::Task& taskToRun, Record& recordToUpdate, const juce::String& status,
                        juce::Component* parent)
        : juce::Thread ("TDM task")
        , task (taskToRun)
        , record (recordToUpdate)
    {
        ++record.made;
        record.lastStatus = status;
        record.lastParent = parent;
        record.current = this;
    }

    ~HeadlessTaskWorker() override
    {
        stop();

        if (record.current == this)
            record.current = nullptr;
    }

    /** The factory to put into TDMConfiguration::makeTaskWorker. */
    static TDMConfiguration::TaskWorkerFactory factory (Record& record)
    {
        return [&record] (TDMConfiguration::Task& task, const juce::String& status, juce::Component* parent)
        { return std::make_unique<HeadlessTaskWorker> (task, record, status, parent); };
    }

    void launch() override
    {
        ++record.launches;
        running = true;
        startThread();
        startTimer (5);
    }

    void reportProgress (double share) override { record.progress = share; }

    void stop() override
    {
        stopTimer();
        stopThread (10000);
    }

    /** As the progress window's Cancel button: the end is reported as cancelled, once
        the thread has stopped. */
    void cancel() { cancelRequested = true; }

    bool isBodyRunning() const { return running; }

private:
    void run() override
    {
        task.run();
        running = false;
    }

    void timerCallback() override
    {
        const auto stillRunning = isThreadRunning();

        if (stillRunning && ! cancelRequested)
            return;

        stopTimer();
        stopThread (10000);
        cancelRequested = false;
        task.threadComplete (stillRunning); // may delete this worker
    }

    TDMConfiguration::Task& task;
    Record& record;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> running { false };
};
} // namespace vorn::test
