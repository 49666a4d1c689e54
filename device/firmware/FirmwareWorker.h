// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    Carries the body of a firmware job on a thread of its own and tells the job on the
    message thread when the body has ended.

    The program shows a modal juce::ThreadWithProgressWindow meanwhile
    (makeProgressWindow); without a display a job runs on a plain thread
    (makeWithoutWindow), which is how the tests run every body. Destroying a worker
    asks a body still running to exit and waits for it, up to the cancel time-out.
*/
class FirmwareWorker
{
public:
    //==============================================================================
    /** How the progress window looks. */
    struct Options
    {
        juce::String title;
        bool hasProgressBar = true;
        bool hasCancelButton = false;
        int cancelTimeoutMs = 10000;

        /** The component the window is centred on; none centres it on the screen. */
        juce::Component* parent = nullptr;
    };

    class Job;

    using Factory = std::function<std::unique_ptr<FirmwareWorker> (Job&, const Options&)>;

    //==============================================================================
    /** What a worker carries: a body, and the step that ends it on the message
        thread. The job owns its worker. */
    class Job
    {
    public:
        Job();

        /** Stops a body still running; nothing is reported. */
        virtual ~Job();

        /** The body, on the worker thread. */
        virtual void run() = 0;

        /** On the message thread, once the body has returned or the user cancelled
            and the body then ended (or the cancel time-out passed). The job may
            delete itself, and with it the worker, in here. */
        virtual void threadComplete (bool userPressedCancel) = 0;

        /** Starts the body; once only. */
        void launchThread (juce::Thread::Priority priority = juce::Thread::Priority::normal);
        bool hasLaunched() const;

        /** Sleeps; on a worker thread a stop wakes it early. */
        static void pause (int milliseconds);

        /** The worker; null before createWorker(). */
        FirmwareWorker* getWorker() const noexcept { return worker.get(); }

        /** A line shown below every status message of the body from now on (the
            program quits when the job has ended, for instance). Message thread. */
        void setNote (const juce::String& note);

    protected:
        /** Makes the worker; the constructors of the jobs call it. */
        void createWorker (const Factory& factory, const Options& options);

        /** The most derived job calls this first in its destructor, since the body
            uses its members. */
        void stopWorker();

        /** From the body. */
        bool threadShouldExit() const;
        void setProgress (double progress);
        void setStatusMessage (const juce::String& message);

    private:
        juce::String withNote (const juce::String& message) const;

        std::unique_ptr<FirmwareWorker> worker;
        juce::CriticalSection messageLock;
        juce::String bodyMessage, note; // under messageLock

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Job)
    };

    /** The program's worker: a modal progress window. Needs a display. */
    static std::unique_ptr<FirmwareWorker> makeProgressWindow (Job& job, const Options& options);

    /** A worker without a window: a plain thread, whose end a message-thread timer
        reports. */
    static std::unique_ptr<FirmwareWorker> makeWithoutWindow (Job& job, const Options& options);

    //==============================================================================
    virtual ~FirmwareWorker() = default;

    /** Starts the body. Message thread. */
    virtual void launch (juce::Thread::Priority priority) = 0;

    /** True once the body was started, even after it has ended. */
    virtual bool hasLaunched() const = 0;

    /** As the window's Cancel button: the body is asked to exit and the end is
        reported as cancelled. Message thread. */
    virtual void cancel() = 0;

    /** Asks a body still running to exit and waits for it; nothing is reported. */
    virtual void stop() = 0;

    /** From the body. */
    virtual bool threadShouldExit() const = 0;
    virtual void setProgress (double progress) = 0;
    virtual void setStatusMessage (const juce::String& message) = 0;

    /** What the body last reported; for tests and the log. */
    virtual double getProgress() const = 0;
    virtual juce::String getStatusMessage() const = 0;

    /** The options the worker was made with. */
    virtual const Options& getOptions() const = 0;
};
