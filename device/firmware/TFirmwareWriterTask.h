// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/FirmwareTask.h"

//==============================================================================
/**
    Writes a TDM module flash image (TModuleDFU::buildFlashImage) into the unit's
    extended flash, sector by sector from 0x30000, where the module's loader takes it,
    then resets the TDM module the program serves on the unit. "Update Tyx-T Module",
    "Writing to flash...".

    The first failed request ends the task with its text and no reset. The transfer
    does not look at the cancel button.
*/
class TFirmwareWriterTask : public FirmwareTask
{
public:
    /** The image's header, as built. */
    struct Header
    {
        juce::uint32 checksum = 0;
        juce::uint16 length = 0;
        juce::uint16 version = 0;
    };

    static constexpr juce::uint32 firstSectorAddress = 0x30000;
    static constexpr int sectorSize = 4096;
    static constexpr int pieceSize = 64;
    static constexpr juce::uint8 sectorBufferSelector = 0x12;
    static constexpr juce::uint8 sectorAddressSelector = 0x13;

    TFirmwareWriterTask (TyxXUInterface::Ptr unit, juce::MemoryBlock flashImage, juce::Component* parent,
                         const JobWorker::Factory& makeWorker);
    ~TFirmwareWriterTask() override;

    void run() override;

    /** The header at the start of the flash image; zeros for an image shorter than it. */
    Header getHeader() const;

    /** Whole sectors: the header, the firmware and 0xFF up to the next 4096 bytes. */
    const juce::MemoryBlock flashImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TFirmwareWriterTask)
};
