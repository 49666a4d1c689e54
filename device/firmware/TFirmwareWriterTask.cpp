// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/TFirmwareWriterTask.h"

TFirmwareWriterTask::TFirmwareWriterTask (TyxXUInterface::Ptr unitToProgram, juce::MemoryBlock image,
                                          juce::Component* parent, const JobWorker::Factory& makeWorker)
    : FirmwareTask ("Update Tyx-T Module", std::move (unitToProgram), parent, makeWorker)
    , flashImage (std::move (image))
{
    setStatusMessage ("Writing to flash...");
}

TFirmwareWriterTask::~TFirmwareWriterTask()
{
    stopWorker();
}

TFirmwareWriterTask::Header TFirmwareWriterTask::getHeader() const
{
    Header header;

    if (flashImage.getSize() >= 8)
    {
        // Reads back the layout buildFlashImage() writes. The bytes 88 13 at offset 4, for
        // example, give 0x1388, a length of 5000.
        const auto* bytes = static_cast<const juce::uint8*> (flashImage.getData());
        header.checksum = juce::ByteOrder::littleEndianInt (bytes);
        header.length = juce::ByteOrder::littleEndianShort (bytes + 4);
        header.version = juce::ByteOrder::littleEndianShort (bytes + 6);
    }

    return header;
}

void TFirmwareWriterTask::run()
{
    // A task made with an error (a file that could not be used) sends nothing.
    if (unit == nullptr || error.isNotEmpty())
        return;

    const auto* bytes = static_cast<const juce::uint8*> (flashImage.getData());
    // The division drops a partial last sector, so the image has to consist of whole ones. 8192
    // bytes give 2 sectors, and the progress goes to 0.5 and then 1.0.
    const auto numSectors = (int) (flashImage.getSize() / sectorSize);
    auto address = firstSectorAddress;

    for (int sector = 0; sector < numSectors; ++sector)
    {
        const auto* sectorBytes = bytes + (size_t) sector * sectorSize;

        for (int piece = 0; piece < sectorSize / pieceSize; ++piece)
        {
            // The request carries the piece's number, 0 to 63, not its byte offset.
            error = unit->setRequest (TyxXUInterface::controlUnitId, sectorBufferSelector, (juce::uint8) piece,
                                      sectorBytes + piece * pieceSize, (juce::uint16) pieceSize,
                                      "extended flash sector buffer");

            // Leaving here keeps a partly filled buffer from being written, since the address
            // request below is not reached.
            if (error.isNotEmpty())
                return;
        }

        // Setting the sector address writes the buffer there.
        const juce::uint8 addressBytes[4] = { (juce::uint8) address, (juce::uint8) (address >> 8),
                                              (juce::uint8) (address >> 16), (juce::uint8) (address >> 24) };
        // The address goes low byte first: 0x30000 is sent as 00 00 03 00, the next sector's
        // 0x31000 as 00 10 03 00.
        error = unit->setRequest (TyxXUInterface::controlUnitId, sectorAddressSelector, 0, addressBytes, 4,
                                  "extended flash sector buffer");

        if (error.isNotEmpty())
            return;

        address += (juce::uint32) sectorSize;
        setProgress ((sector + 1) / (double) numSectors);
    }

    // The extended flash has no slot; the reset tells the served module to load the image.
    error = unit->resetModule (unit->getServedModuleNumber (TyxXUInterface::ServedModule::tdm));
}
