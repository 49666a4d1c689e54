// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/DFUBase.h"

// Runs one firmware task at a time. The public calls let the derived class make the task; start()
// takes ownership, points the task's completion at taskFinished() and launches it; taskFinished()
// passes the error text on and deletes the task. Holding the task is what marks the updater as
// busy.
DFUBase::DFUBase() = default;

DFUBase::~DFUBase()
{
    task.reset();
}

bool DFUBase::downloadFirmwareImage (TyxXUInterface::Ptr unit, FirmwareImage image, juce::Component* parent,
                                     Completion completionToUse)
{
    // Tested before the task is made, so that a refused call builds no worker. start() then just
    // logs and returns false.
    if (isRunning())
        return start (nullptr, {});

    return start (makeFirmwareImageDownloadTask (std::move (unit), image, parent), std::move (completionToUse));
}

bool DFUBase::downloadFile (TyxXUInterface::Ptr unit, const juce::File& file, juce::Component* parent,
                            Completion completionToUse)
{
    if (isRunning())
        return start (nullptr, {});

    return start (makeFileDownloadTask (std::move (unit), file, parent), std::move (completionToUse));
}

bool DFUBase::start (std::unique_ptr<FirmwareTask> newTask, Completion completionToUse)
{
    // A task whose body still runs is never deleted, so a second start is refused.
    if (isRunning())
    {
        juce::Logger::writeToLog ("DFUBase: a firmware job is already running");
        return false;
    }

    if (newTask == nullptr)
        return false;

    completion = std::move (completionToUse);
    task = std::move (newTask);
    task->completion = [this] (juce::String error)
    { taskFinished (error); };
    task->launchThread (juce::Thread::Priority::normal);
    return true;
}

void DFUBase::taskFinished (const juce::String& error)
{
    if (task == nullptr)
        return;

    juce::Logger::writeToLog ("DFUBase::taskFinished " + error);

    // The job still counts as running while its completion runs.
    if (auto toCall = completion)
        toCall (error);

    completion = nullptr;
    // The task's threadComplete() is still on the call stack here; it works on copies of the text
    // and the completion, so the task can go.
    task.reset();
}
