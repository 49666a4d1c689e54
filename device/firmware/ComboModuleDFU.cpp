// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/ComboModuleDFU.h"

// Turns an image in memory or a file into a block of bytes that the task owns, and wraps it in a
// writer task with the current pacing. Nothing is sent to the unit here; the base class launches
// the task.
ComboModuleDFU::ComboModuleDFU() = default;
ComboModuleDFU::~ComboModuleDFU() = default;

std::unique_ptr<FirmwareTask> ComboModuleDFU::makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit,
                                                                             FirmwareImage image,
                                                                             juce::Component* parent)
{
    juce::MemoryBlock bytes;

    // The copy frees the task from the lifetime of the caller's bytes.
    if (image.data != nullptr && image.size > 0)
        bytes.append (image.data, image.size);

    return std::make_unique<ComboFirmwareWriterTask> (std::move (unit), std::move (bytes), parent, makeWorker, pacing);
}

std::unique_ptr<FirmwareTask> ComboModuleDFU::makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                                    juce::Component* parent)
{
    juce::MemoryBlock bytes;

    // Clears whatever a failed read left behind, so that part of a file is never written.
    if (! file.loadFileAsData (bytes))
        bytes.reset();

    return std::make_unique<ComboFirmwareWriterTask> (std::move (unit), std::move (bytes), parent, makeWorker, pacing);
}
