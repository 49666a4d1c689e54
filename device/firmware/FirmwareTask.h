// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterface.h"
#include "device/jobs/BackgroundJob.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    A module firmware transfer: a body that runs on a worker (in the program a modal
    progress window with a progress bar and a "Cancel" button) and hands its error
    text, empty on success, to the task's completion on the message thread, whether
    or not the user cancelled.
*/
class FirmwareTask : public BackgroundJob
{
public:
    /** Makes the worker with makeWorker, titled title and centred on parent. */
    FirmwareTask (const juce::String& title, TyxXUInterface::Ptr unit, juce::Component* parent,
                  const JobWorker::Factory& makeWorker);

    /** Stops a body still running; no completion runs. */
    ~FirmwareTask() override;

    /** The transfer, on the worker thread. */
    void run() override = 0;

    /** Calls the completion with the error text; the completion may delete the task. */
    void threadComplete (bool userPressedCancel) override;

    /** Empty until a step fails. */
    juce::String error;

    /** The unit to program; the transfer ends at once without one. */
    TyxXUInterface::Ptr unit;

    /** Receives the error text; the updaters point it at DFUBase::taskFinished. */
    std::function<void (juce::String)> completion;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareTask)
};
