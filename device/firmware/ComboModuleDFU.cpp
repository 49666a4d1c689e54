// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/ComboModuleDFU.h"

#include "device/ExternalFile.h"

// Turns an image in memory or a file into a block of bytes that the task owns, and wraps it in a
// writer task with the current pacing. Nothing is sent to the unit here; the base class launches
// the task.
ComboModuleDFU::ComboModuleDFU() = default;
ComboModuleDFU::~ComboModuleDFU() = default;

std::unique_ptr<FirmwareTask> ComboModuleDFU::makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit,
                                                                             FirmwareImage image,
                                                                             juce::Component* parent)
{
    if (image.data != nullptr && image.size > ComboFirmwareWriterTask::maxImageSize)
        return makeTask (std::move (unit), {}, parent, "Firmware image too large");

    juce::MemoryBlock bytes;

    if (image.data != nullptr && image.size > 0)
        bytes.append (image.data, image.size);

    return makeTask (std::move (unit), std::move (bytes), parent, {});
}

std::unique_ptr<FirmwareTask> ComboModuleDFU::makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                                    juce::Component* parent)
{
    // Read here on the message thread: one byte past the limit at most, and never a
    // FIFO, which would wait for a writer, or a device, which never ends. A file that
    // cannot be read gives an empty image, which the task refuses.
    auto contents = ExternalFile::read (file, (juce::int64) ComboFirmwareWriterTask::maxImageSize);

    if (contents.outcome == ExternalFile::Outcome::tooLarge)
        return makeTask (std::move (unit), {}, parent, "Firmware file too large");

    return makeTask (std::move (unit), std::move (contents.bytes), parent, {});
}

std::unique_ptr<FirmwareTask> ComboModuleDFU::makeTask (TyxXUInterface::Ptr unit, juce::MemoryBlock bytes,
                                                        juce::Component* parent, const juce::String& refusal)
{
    auto writer = std::make_unique<ComboFirmwareWriterTask> (std::move (unit), std::move (bytes), parent, makeWorker, pacing);
    writer->error = refusal;
    return writer;
}
