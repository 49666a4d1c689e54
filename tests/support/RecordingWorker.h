// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/jobs/BackgroundJob.h"
#include "device/jobs/HeadlessWorker.h"

#include <atomic>
#include <functional>
#include <vector>

namespace vorn::test
{
/** A worker without a window that records what the test looks at: the workers a job
    maker made and their options, their launches, status and progress. A hook runs on
    the message thread at each launch, before the body starts: the test then sees the
    job as it is about to run (with its unit in place) and can add faults or latency. */
class RecordingWorker final : public HeadlessWorker
{
public:
    using Hook = std::function<void (BackgroundJob&)>;

    struct Record
    {
        int made = 0;
        int launches = 0;
        std::vector<JobWorker::Options> options; // of each worker made, in order
        juce::String lastStatus;                 // as set on the message thread
        juce::Component* lastParent = nullptr;
        std::atomic<double> progress { 0.0 };
        RecordingWorker* current = nullptr; // the newest worker still alive
    };

    RecordingWorker (BackgroundJob& jobToRun, const Options& optionsToUse, Record& recordToUpdate, Hook hookToRun)
        : HeadlessWorker (jobToRun, optionsToUse)
        , job (jobToRun)
        , record (recordToUpdate)
        , hook (std::move (hookToRun))
    {
        ++record.made;
        record.options.push_back (optionsToUse);
        record.lastParent = optionsToUse.parent;
        record.current = this;
    }

    ~RecordingWorker() override
    {
        stop();

        if (record.current == this)
            record.current = nullptr;
    }

    /** The factory to put into a job maker's makeWorker. */
    static JobWorker::Factory factory (Record& record, Hook hook = {})
    {
        return [&record, hook] (BackgroundJob& job, const Options& options)
        { return std::make_unique<RecordingWorker> (job, options, record, hook); };
    }

    void launch (juce::Thread::Priority threadPriority) override
    {
        ++record.launches;

        if (hook)
            hook (job);

        HeadlessWorker::launch (threadPriority);
    }

    void setProgress (double share) override
    {
        record.progress = share;
        HeadlessWorker::setProgress (share);
    }

    void setStatusMessage (const juce::String& text) override
    {
        // A body's own messages come from its thread; the record keeps the ones given
        // before it runs.
        if (juce::MessageManager::existsAndIsCurrentThread())
            record.lastStatus = text;

        HeadlessWorker::setStatusMessage (text);
    }

private:
    BackgroundJob& job;
    Record& record;
    Hook hook;
};
} // namespace vorn::test
