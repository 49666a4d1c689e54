// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/FirmwareImage.h"
#include "device/firmware/FirmwareTask.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    The base of the two module firmware updaters (TModuleDFU, ComboModuleDFU): it runs
    one FirmwareTask at a time and reports its error text to the caller's completion.

    An updater is busy from downloadFirmwareImage() or downloadFile() until
    taskFinished(); while it is busy a firmware job runs (isRunning()). Message thread.
*/
class DFUBase
{
public:
    /** Receives the job's error text, empty on success. */
    using Completion = std::function<void (juce::String)>;

    DFUBase();

    /** Stops a task still running; no completion runs. */
    virtual ~DFUBase();

    //==============================================================================
    /** Makes the task that writes a built-in image. */
    virtual std::unique_ptr<FirmwareTask> makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit, FirmwareImage image,
                                                                         juce::Component* parent) = 0;

    /** Makes the task that writes a file the user chose. */
    virtual std::unique_ptr<FirmwareTask> makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                                juce::Component* parent) = 0;

    //==============================================================================
    /** Keeps the completion, makes the task and launches it. While a task is held
        nothing is started and false is returned: the running job keeps its completion. */
    bool downloadFirmwareImage (TyxXUInterface::Ptr unit, FirmwareImage image, juce::Component* parent,
                                Completion completionToUse);

    /** The same with a file. */
    bool downloadFile (TyxXUInterface::Ptr unit, const juce::File& file, juce::Component* parent,
                       Completion completionToUse);

    /** The end of the task held: calls the completion with the text, clears it, then
        deletes the task. */
    void taskFinished (const juce::String& error);

    /** True while a task is held. */
    bool isRunning() const noexcept { return task != nullptr; }

    /** The task held, or null. */
    FirmwareTask* getTask() const noexcept { return task.get(); }

    /** Makes the workers that carry the tasks: a progress window unless replaced (a
        test without a display runs them on plain threads). */
    JobWorker::Factory makeWorker = JobWorker::makeProgressWindow;

private:
    bool start (std::unique_ptr<FirmwareTask> newTask, Completion completionToUse);

    Completion completion;
    std::unique_ptr<FirmwareTask> task;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DFUBase)
};
