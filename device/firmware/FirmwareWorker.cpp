// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/FirmwareWorker.h"

#include <atomic>

namespace
{
//==============================================================================
// Keeps what the body reported, so both workers can tell it.
struct Report
{
    // Written by the body's thread and read from others. The number can be atomic; the text needs
    // the lock.
    std::atomic<double> progress { 0.0 };
    juce::CriticalSection lock;
    juce::String status;

    void setStatus (const juce::String& message)
    {
        const juce::ScopedLock sl (lock);
        status = message;
    }

    juce::String getStatus() const
    {
        const juce::ScopedLock sl (lock);
        return status;
    }
};

//==============================================================================
class ProgressWindowWorker final : public FirmwareWorker
    , private juce::ThreadWithProgressWindow
{
public:
    ProgressWindowWorker (Job& jobToRun, const Options& optionsToUse)
        : juce::ThreadWithProgressWindow (optionsToUse.title, optionsToUse.hasProgressBar, optionsToUse.hasCancelButton,
                                          optionsToUse.cancelTimeoutMs, {}, optionsToUse.parent)
        , job (jobToRun)
        , options (optionsToUse)
    {
    }

    // Stops the thread while the members it uses still exist; they are destroyed right after this
    // body.
    ~ProgressWindowWorker() override { stop(); }

    void launch (juce::Thread::Priority threadPriority) override
    {
        // Never set back, so Job::launchThread starts a worker at most once.
        launched = true;
        launchThread (threadPriority);
    }

    bool hasLaunched() const override { return launched; }

    void cancel() override
    {
        // The window's timer sees it is no longer modal, stops the thread and reports
        // the end as cancelled, exactly as the button does.
        if (auto* window = getAlertWindow())
            window->exitModalState (0);
    }

    // The window's timer goes with the window; nothing is reported after this.
    void stop() override { stopThread (options.cancelTimeoutMs); }

    // The qualified name matters: a plain threadShouldExit() would call this override again
    // without end. The same holds for the two setters below.
    bool threadShouldExit() const override { return juce::Thread::threadShouldExit(); }

    void setProgress (double share) override
    {
        report.progress = share;
        juce::ThreadWithProgressWindow::setProgress (share);
    }

    void setStatusMessage (const juce::String& text) override
    {
        report.setStatus (text);
        juce::ThreadWithProgressWindow::setStatusMessage (text);
    }

    double getProgress() const override { return report.progress; }
    juce::String getStatusMessage() const override { return report.getStatus(); }
    const Options& getOptions() const override { return options; }

private:
    void run() override { job.run(); }
    // Comes from the window's timer on the message thread. The job may delete itself and this
    // worker in the call, so nothing may follow it.
    void threadComplete (bool userPressedCancel) override { job.threadComplete (userPressedCancel); }

    // Not owned: the job owns the worker.
    Job& job;
    // A copy, because the options may be a temporary, as those from FirmwareTask are.
    const Options options;
    Report report;
    bool launched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWindowWorker)
};

//==============================================================================
class PlainThreadWorker final : public FirmwareWorker
    , private juce::Thread
    , private juce::Timer
{
public:
    PlainThreadWorker (Job& jobToRun, const Options& optionsToUse)
        : juce::Thread (optionsToUse.title.isNotEmpty() ? optionsToUse.title : juce::String ("Firmware job"))
        , job (jobToRun)
        , options (optionsToUse)
    {
    }

    ~PlainThreadWorker() override { stop(); }

    void launch (juce::Thread::Priority threadPriority) override
    {
        launched = true;
        startThread (threadPriority);
        // Looks every 5 ms whether the body has ended, so the end is reported from the timer and
        // not from the body's thread. Started after the thread, or a tick could take a thread not
        // yet started for a finished one.
        startTimer (5);
    }

    bool hasLaunched() const override { return launched; }
    // Only leaves a request; the next timer tick stops the thread, and until then the body sees no
    // change in threadShouldExit().
    void cancel() override { cancelRequested = true; }

    void stop() override
    {
        // The timer goes first, so that no tick reports an end for a thread stopped here.
        stopTimer();
        stopThread (options.cancelTimeoutMs);
    }

    bool threadShouldExit() const override { return juce::Thread::threadShouldExit(); }
    void setProgress (double share) override { report.progress = share; }
    void setStatusMessage (const juce::String& text) override { report.setStatus (text); }
    double getProgress() const override { return report.progress; }
    juce::String getStatusMessage() const override { return report.getStatus(); }
    const Options& getOptions() const override { return options; }

private:
    void run() override { job.run(); }

    void timerCallback() override
    {
        // Read before the stop below, after which it would tell nothing. It becomes the cancelled
        // flag: a body that ended by itself before the tick reports false, even if cancel() was
        // called.
        const auto stillRunning = isThreadRunning();

        if (stillRunning && ! cancelRequested)
            return;

        // Without this, later ticks would report the same end again.
        stopTimer();
        // Asks the body to exit and waits for it, up to the timeout, before the job hears of the
        // end.
        stopThread (options.cancelTimeoutMs);
        job.threadComplete (stillRunning); // may delete this worker
    }

    Job& job;
    const Options options;
    Report report;
    bool launched = false;
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlainThreadWorker)
};
} // namespace

//==============================================================================
FirmwareWorker::Job::Job() = default;

FirmwareWorker::Job::~Job()
{
    // By now the derived part of the job is gone, so a job whose body uses its own members must
    // call stopWorker() in its own destructor. This second call then finds no worker and does
    // nothing.
    stopWorker();
}

void FirmwareWorker::Job::createWorker (const Factory& factory, const Options& options)
{
    jassert (factory != nullptr);

    // Without a factory the job has no worker: launching does nothing, and progress and status
    // calls are ignored.
    if (factory != nullptr)
        worker = factory (*this, options);
}

void FirmwareWorker::Job::stopWorker()
{
    if (worker != nullptr)
        worker->stop();

    // Reset only after the stop, since a body still running reaches the worker through this
    // pointer.
    worker.reset();
}

void FirmwareWorker::Job::launchThread (juce::Thread::Priority priority)
{
    if (worker != nullptr && ! worker->hasLaunched())
        worker->launch (priority);
}

bool FirmwareWorker::Job::hasLaunched() const
{
    return worker != nullptr && worker->hasLaunched();
}

bool FirmwareWorker::Job::threadShouldExit() const
{
    // With no worker the answer is true, so a body that checks it ends at its first check.
    return worker == nullptr || worker->threadShouldExit();
}

void FirmwareWorker::Job::setProgress (double progress)
{
    if (worker != nullptr)
        worker->setProgress (progress);
}

void FirmwareWorker::Job::setStatusMessage (const juce::String& message)
{
    const juce::ScopedLock sl (messageLock);
    bodyMessage = message;

    if (worker != nullptr)
        worker->setStatusMessage (withNote (message));
}

void FirmwareWorker::Job::setNote (const juce::String& newNote)
{
    const juce::ScopedLock sl (messageLock);
    note = newNote;

    if (worker != nullptr)
        worker->setStatusMessage (withNote (bodyMessage));
}

juce::String FirmwareWorker::Job::withNote (const juce::String& message) const
{
    if (note.isEmpty())
        return message;

    return message.isEmpty() ? note : message + "\n" + note;
}

void FirmwareWorker::Job::pause (int milliseconds)
{
    // Also keeps a negative value from wait(), which would take it as no time limit.
    if (milliseconds <= 0)
        return;

    // wait() returns early when the thread is asked to stop, so a cancel need not sit out the
    // pause. sleep() cannot be woken and serves only callers that are not JUCE threads.
    if (auto* current = juce::Thread::getCurrentThread())
        current->wait (milliseconds);
    else
        juce::Thread::sleep (milliseconds);
}

//==============================================================================
std::unique_ptr<FirmwareWorker> FirmwareWorker::makeProgressWindow (Job& job, const Options& options)
{
    return std::make_unique<ProgressWindowWorker> (job, options);
}

std::unique_ptr<FirmwareWorker> FirmwareWorker::makeWithoutWindow (Job& job, const Options& options)
{
    return std::make_unique<PlainThreadWorker> (job, options);
}
