// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class BackgroundJob;

//==============================================================================
/**
    Carries the body of a BackgroundJob on a thread of its own and tells the job on
    the message thread when the body has ended.

    The program shows a modal juce::ThreadWithProgressWindow meanwhile
    (makeProgressWindow, a ProgressWindowWorker); without a display a job runs on a
    plain thread (makeWithoutWindow, a HeadlessWorker), which is how the tests run
    every body. Destroying a worker asks a body still running to exit and waits for
    it, up to the cancel time-out.
*/
class JobWorker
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

        /** The component the window is centred on at each launch; none centres it on
            the screen. */
        juce::Component* parent = nullptr;

        /** Once a parent given has been deleted, what the window is centred on instead
            (the main window of the moment, say); unset or null centres it on the screen. */
        std::function<juce::Component*()> findParent;
    };

    using Factory = std::function<std::unique_ptr<JobWorker> (BackgroundJob&, const Options&)>;

    /** The program's worker: a modal progress window. Needs a display. */
    static std::unique_ptr<JobWorker> makeProgressWindow (BackgroundJob& job, const Options& options);

    /** A worker without a window: a plain thread, whose end a message-thread timer
        reports. */
    static std::unique_ptr<JobWorker> makeWithoutWindow (BackgroundJob& job, const Options& options);

    //==============================================================================
    explicit JobWorker (const Options& options);
    virtual ~JobWorker();

    /** Starts the body. Message thread; again only once the previous run was reported. */
    virtual void launch (juce::Thread::Priority priority) = 0;

    /** As the window's Cancel button: the body is asked to exit and the end is
        reported as cancelled. Message thread. */
    virtual void cancel() = 0;

    /** Asks a body still running to exit and waits for it; nothing is reported. */
    virtual void stop() = 0;

    /** From the body. */
    virtual bool threadShouldExit() const = 0;
    virtual void setProgress (double progress);
    virtual void setStatusMessage (const juce::String& message);

    /** True once the body was started, even after it has ended. */
    bool hasLaunched() const noexcept { return launched; }

    /** True from a launch until its end has been reported. */
    bool isActive() const noexcept { return active; }

    /** What the body last reported; for tests and the log. */
    double getProgress() const;
    juce::String getStatusMessage() const;

    /** The options the worker was made with. */
    const Options& getOptions() const noexcept { return options; }

protected:
    /** The carriers call these as a run starts and before they report its end. */
    void markLaunched();
    void markEnded();

private:
    const Options options;
    std::atomic<double> progress { 0.0 };
    juce::CriticalSection statusLock;
    juce::String status; // under statusLock
    bool launched = false;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JobWorker)
};
