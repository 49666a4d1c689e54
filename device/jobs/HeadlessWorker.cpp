// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/jobs/HeadlessWorker.h"

#include "device/jobs/BackgroundJob.h"

HeadlessWorker::HeadlessWorker (BackgroundJob& jobToRun, const Options& optionsToUse)
    : JobWorker (optionsToUse)
    , juce::Thread (optionsToUse.title.isNotEmpty() ? optionsToUse.title : juce::String ("Background job"))
    , job (jobToRun)
{
}

HeadlessWorker::~HeadlessWorker()
{
    stop();
}

void HeadlessWorker::launch (juce::Thread::Priority threadPriority)
{
    markLaunched();
    startThread (threadPriority);
    startTimer (5);
}

void HeadlessWorker::cancel()
{
    cancelRequested = true;
}

void HeadlessWorker::stop()
{
    stopTimer();
    stopThread (getOptions().cancelTimeoutMs);
}

bool HeadlessWorker::threadShouldExit() const
{
    return juce::Thread::threadShouldExit();
}

void HeadlessWorker::run()
{
    job.run();
}

void HeadlessWorker::timerCallback()
{
    const auto stillRunning = isThreadRunning();

    if (stillRunning && ! cancelRequested)
        return;

    stopTimer();
    stopThread (getOptions().cancelTimeoutMs);
    cancelRequested = false;
    markEnded();
    job.threadComplete (stillRunning); // may delete this worker
}
