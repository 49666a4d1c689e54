// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/jobs/BackgroundJob.h"

BackgroundJob::BackgroundJob() = default;

BackgroundJob::~BackgroundJob()
{
    stopWorker();
}

void BackgroundJob::createWorker (const JobWorker::Factory& factory, const JobWorker::Options& options)
{
    jassert (factory != nullptr);

    if (factory != nullptr)
        worker = factory (*this, options);

    jassert (worker != nullptr);
}

void BackgroundJob::stopWorker()
{
    // The body may still report progress while it ends, so the worker stays until then.
    if (worker != nullptr)
        worker->stop();

    worker.reset();
}

void BackgroundJob::launchThread (juce::Thread::Priority priority)
{
    if (worker != nullptr && ! worker->isActive())
        worker->launch (priority);
}

bool BackgroundJob::hasLaunched() const
{
    return worker != nullptr && worker->hasLaunched();
}

bool BackgroundJob::threadShouldExit() const
{
    return worker == nullptr || worker->threadShouldExit();
}

void BackgroundJob::setProgress (double progress)
{
    if (worker != nullptr)
        worker->setProgress (progress);
}

void BackgroundJob::setStatusMessage (const juce::String& message)
{
    const juce::ScopedLock sl (messageLock);
    bodyMessage = message;

    if (worker != nullptr)
        worker->setStatusMessage (withNote (message));
}

void BackgroundJob::setNote (const juce::String& newNote)
{
    const juce::ScopedLock sl (messageLock);
    note = newNote;

    if (worker != nullptr)
        worker->setStatusMessage (withNote (bodyMessage));
}

juce::String BackgroundJob::withNote (const juce::String& message) const
{
    if (note.isEmpty())
        return message;

    return message.isEmpty() ? note : message + "\n" + note;
}

void BackgroundJob::pause (int milliseconds)
{
    if (milliseconds <= 0)
        return;

    if (auto* current = juce::Thread::getCurrentThread())
        current->wait (milliseconds);
    else
        juce::Thread::sleep (milliseconds);
}
