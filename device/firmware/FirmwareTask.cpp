// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/FirmwareTask.h"

FirmwareTask::FirmwareTask (const juce::String& title, TyxXUInterface::Ptr unitToProgram, juce::Component* parent,
                            const JobWorker::Factory& makeWorker)
    : unit (std::move (unitToProgram))
{
    // A progress bar, a cancel button, and 10 s for a body to end once asked.
    createWorker (makeWorker, { title, true, true, 10000, parent });
}

FirmwareTask::~FirmwareTask()
{
    stopWorker();
}

void FirmwareTask::threadComplete (bool)
{
    // Copies: the completion usually deletes this task.
    const auto text = error;

    if (auto toCall = completion)
        toCall (text);
}
