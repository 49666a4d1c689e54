// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/jobs/JobWorker.h"

#include "device/jobs/HeadlessWorker.h"
#include "device/jobs/ProgressWindowWorker.h"

JobWorker::JobWorker (const Options& optionsToUse)
    : options (optionsToUse)
{
}

JobWorker::~JobWorker() = default;

void JobWorker::setProgress (double share)
{
    progress = share;
}

void JobWorker::setStatusMessage (const juce::String& text)
{
    const juce::ScopedLock sl (statusLock);
    status = text;
}

double JobWorker::getProgress() const
{
    return progress;
}

juce::String JobWorker::getStatusMessage() const
{
    const juce::ScopedLock sl (statusLock);
    return status;
}

void JobWorker::markLaunched()
{
    launched = true;
    active = true;
}

void JobWorker::markEnded()
{
    active = false;
}

//==============================================================================
std::unique_ptr<JobWorker> JobWorker::makeProgressWindow (BackgroundJob& job, const Options& options)
{
    return std::make_unique<ProgressWindowWorker> (job, options);
}

std::unique_ptr<JobWorker> JobWorker::makeWithoutWindow (BackgroundJob& job, const Options& options)
{
    return std::make_unique<HeadlessWorker> (job, options);
}
