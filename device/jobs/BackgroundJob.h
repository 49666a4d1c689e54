// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/jobs/JobWorker.h"

//==============================================================================
/**
    A long device job: a body that runs on a worker thread and the step that ends it
    on the message thread, as a juce::ThreadWithProgressWindow has them. The job owns
    the JobWorker that carries it, so that the program shows it in a progress window
    and a test runs it without a display.
*/
class BackgroundJob
{
public:
    BackgroundJob();

    /** Stops a body still running; nothing is reported. */
    virtual ~BackgroundJob();

    /** The body, on the worker thread. */
    virtual void run() = 0;

    /** On the message thread, once the body has returned or the user cancelled and
        the body then ended (or the cancel time-out passed). The job may delete
        itself, and with it the worker, in here. */
    virtual void threadComplete (bool userPressedCancel) = 0;

    /** Starts the body, unless it runs or its end is still to be reported; a job may
        run again once that end has been reported. */
    void launchThread (juce::Thread::Priority priority = juce::Thread::Priority::normal);

    /** True once the body was started, even after it has ended. */
    bool hasLaunched() const;

    /** Sleeps; on a worker thread a stop wakes it early. */
    static void pause (int milliseconds);

    /** The worker; null before createWorker(). */
    JobWorker* getWorker() const noexcept { return worker.get(); }

    /** A line shown below every status message of the body from now on (the
        program quits when the job has ended, for instance). Message thread. */
    void setNote (const juce::String& note);

protected:
    /** Makes the worker; the constructors of the jobs call it. */
    void createWorker (const JobWorker::Factory& factory, const JobWorker::Options& options);

    /** The most derived job calls this first in its destructor, since the body uses
        its members. */
    void stopWorker();

    /** From the body (and from the message thread before a launch). */
    bool threadShouldExit() const;
    void setProgress (double progress);
    void setStatusMessage (const juce::String& message);

private:
    juce::String withNote (const juce::String& message) const;

    std::unique_ptr<JobWorker> worker;
    juce::CriticalSection messageLock;
    juce::String bodyMessage, note; // under messageLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundJob)
};
