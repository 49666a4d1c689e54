// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/ComboFirmwareWriterTask.h"
#include "device/firmware/DFUBase.h"

//==============================================================================
/**
    The combination module's firmware updater: the image is written as it stands into
    the module's flash (ComboFirmwareWriterTask). A file that cannot be read gives an
    empty image, which the task refuses without touching the module; an image longer
    than the module's flash addresses reach is refused the same way.
*/
class ComboModuleDFU : public DFUBase
{
public:
    ComboModuleDFU();
    ~ComboModuleDFU() override;

    std::unique_ptr<FirmwareTask> makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit, FirmwareImage image,
                                                                 juce::Component* parent) override;

    std::unique_ptr<FirmwareTask> makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                        juce::Component* parent) override;

    /** The pauses of the tasks made from now on. */
    ComboFirmwareWriterTask::Pacing pacing;

private:
    std::unique_ptr<FirmwareTask> makeTask (TyxXUInterface::Ptr unit, juce::MemoryBlock bytes, juce::Component* parent,
                                            const juce::String& refusal);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboModuleDFU)
};
