// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/jobs/ProgressWindowWorker.h"

#include "device/jobs/BackgroundJob.h"

ProgressWindowWorker::ProgressWindowWorker (BackgroundJob& jobToRun, const Options& optionsToUse)
    : JobWorker (optionsToUse)
    , juce::ThreadWithProgressWindow (optionsToUse.title, optionsToUse.hasProgressBar, optionsToUse.hasCancelButton,
                                      optionsToUse.cancelTimeoutMs, {}, nullptr)
    , job (jobToRun)
    , parent (optionsToUse.parent)
    , hadParent (optionsToUse.parent != nullptr)
{
}

ProgressWindowWorker::~ProgressWindowWorker()
{
    stop();
}

void ProgressWindowWorker::launch (juce::Thread::Priority threadPriority)
{
    auto* window = getAlertWindow();

    // Laid out with the text first, so that launching does not lay it out again,
    // around nothing, after it has been centred.
    window->setMessage (getStatusMessage());

    if (auto* centre = findComponentToCentreOn())
        window->centreAroundComponent (centre, window->getWidth(), window->getHeight());
    else
        window->centreWithSize (window->getWidth(), window->getHeight());

    markLaunched();
    launchThread (threadPriority);
}

void ProgressWindowWorker::cancel()
{
    // The window's timer sees it is no longer modal, stops the thread and reports the
    // end as cancelled, exactly as the button does.
    if (auto* window = getAlertWindow())
        window->exitModalState (0);
}

// The window's timer needs no stopping: it runs on this (message) thread, and goes
// with the worker; nothing is reported after this.
void ProgressWindowWorker::stop()
{
    stopThread (getOptions().cancelTimeoutMs);
}

bool ProgressWindowWorker::threadShouldExit() const
{
    return juce::Thread::threadShouldExit();
}

void ProgressWindowWorker::setProgress (double share)
{
    JobWorker::setProgress (share);
    juce::ThreadWithProgressWindow::setProgress (share);
}

void ProgressWindowWorker::setStatusMessage (const juce::String& text)
{
    JobWorker::setStatusMessage (text);
    juce::ThreadWithProgressWindow::setStatusMessage (text);
}

void ProgressWindowWorker::run()
{
    job.run();
}

// May delete this worker: nothing may touch it afterwards.
void ProgressWindowWorker::threadComplete (bool userPressedCancel)
{
    markEnded();
    job.threadComplete (userPressedCancel);
}

// The parent while it lives; once it has gone, what the options find instead (none
// centres on the screen).
juce::Component* ProgressWindowWorker::findComponentToCentreOn() const
{
    if (parent != nullptr || ! hadParent)
        return parent.getComponent();

    const auto& findParent = getOptions().findParent;
    return findParent ? findParent() : nullptr;
}
