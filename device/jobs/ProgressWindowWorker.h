// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/jobs/JobWorker.h"

//==============================================================================
/**
    The program's JobWorker: a modal juce::ThreadWithProgressWindow with the options'
    title, progress bar and cancel button. It needs a display.

    The alert window is given no component to centre on: it would keep a raw pointer
    and lay itself out around it again whenever it is hidden and changes (before a
    launch, or between two runs of a job that is launched again), while that component
    may have deleted itself in the meantime. Each launch centres it instead.
*/
class ProgressWindowWorker final : public JobWorker
    , private juce::ThreadWithProgressWindow
{
public:
    ProgressWindowWorker (BackgroundJob& job, const Options& options);
    ~ProgressWindowWorker() override;

    void launch (juce::Thread::Priority priority) override;
    void cancel() override;
    void stop() override;

    bool threadShouldExit() const override;
    void setProgress (double progress) override;
    void setStatusMessage (const juce::String& message) override;

private:
    void run() override;
    void threadComplete (bool userPressedCancel) override;

    juce::Component* findComponentToCentreOn() const;

    BackgroundJob& job;
    const juce::Component::SafePointer<juce::Component> parent;
    const bool hadParent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWindowWorker)
};
