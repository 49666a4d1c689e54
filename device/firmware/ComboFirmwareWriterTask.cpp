// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/ComboFirmwareWriterTask.h"

namespace
{
// Puts the module number in bit 7 above the function code: function 0x05 gives 0x05 for module 0
// and 0x85 for module 1. The mask discards the higher bits of the module number.
juce::uint8 moduleSelector (juce::uint8 module, juce::uint8 function)
{
    return (juce::uint8) (((module << 7) & 0xFF) | function);
}
} // namespace

ComboFirmwareWriterTask::ComboFirmwareWriterTask (TyxXUInterface::Ptr unitToProgram, juce::MemoryBlock imageToWrite,
                                                  juce::Component* parent, const JobWorker::Factory& makeWorker,
                                                  Pacing pacingToUse)
    : FirmwareTask ("Update Combo Module", std::move (unitToProgram), parent, makeWorker)
    , image (std::move (imageToWrite))
    , pacing (pacingToUse)
{
}

ComboFirmwareWriterTask::~ComboFirmwareWriterTask()
{
    // The body reads image and pacing, which are destroyed before the base destructor runs, so the
    // worker has to be stopped here already.
    stopWorker();
}

void ComboFirmwareWriterTask::run()
{
    // A task made with an error (an image that could not be used) sends nothing.
    if (unit == nullptr || error.isNotEmpty())
        return;

    module = unit->getServedModuleNumber (TyxXUInterface::ServedModule::combo);

    if (image.getSize() == 0)
    {
        error = "Firmware image size is zero";
        return;
    }

    setStatusMessage ("Preparing C module...");

    for (int i = 0; i < 2; ++i)
    {
        error = unit->resetModule (module);

        if (error.isNotEmpty())
            return;

        pause (pacing.resetPauseMs);
    }

    setStatusMessage ("Writing C module flash...");
    transfer (Pass::write);

    setStatusMessage ("Verifying C module flash...");

    if (error.isEmpty())
        transfer (Pass::verify);

    if (error.isNotEmpty())
        erase();

    unit->resetModule (module);

    setStatusMessage ("Rebooting C module...");
    setProgress (0.0);

    for (auto progress : { 0.0, 0.33, 0.66 })
    {
        pause (pacing.rebootStepMs);
        setProgress (progress);
    }
}

// Both passes walk the image in the same pieces; only the data request differs.
void ComboFirmwareWriterTask::transfer (Pass pass)
{
    const auto size = image.getSize();
    const auto* bytes = static_cast<const juce::uint8*> (image.getData());
    const auto selector = moduleSelector (module, flashDataFunction);

    for (size_t offset = 0; offset < size; offset += pieceSize)
    {
        // A cancel ends the pass without an error text.
        if (threadShouldExit())
            return;

        // The last piece may be shorter. An image of 13380 bytes makes 418 pieces of 32 bytes and
        // one of 4, at address 0x5440.
        const auto length = (juce::uint8) juce::jmin ((size_t) pieceSize, size - offset);

        // The data request carries no flash address, so it is set anew before each piece.
        if (unit->setModuleFlashAddress (flashBaseAddress + (juce::uint32) offset).isNotEmpty())
        {
            error = "Unable to set module flash address";
            return;
        }

        if (pass == Pass::write)
        {
            if (unit->setRequest (TyxXUInterface::moduleUnitId, selector, length, bytes + offset, length, "module flash data")
                    .isNotEmpty())
            {
                error = "Unable to write module flash memory";
                return;
            }
        }
        else
        {
            // Cleared for each piece, so bytes left from the previous one cannot pass for data
            // just read.
            juce::uint8 readBack[pieceSize] = {};

            if (unit->getRequest (TyxXUInterface::moduleUnitId, selector, length, readBack, length, "module flash data")
                    .isNotEmpty())
            {
                error = "Unable to read module flash memory";
                return;
            }

            if (std::memcmp (readBack, bytes + offset, length) != 0)
            {
                error = "Write verification error";
                return;
            }
        }

        pause (pacing.piecePauseMs);
        // Uses the start of the piece just done, so each pass runs the bar from 0 to just short of
        // 1.
        setProgress ((double) offset / (double) size);
    }
}

// Does not touch the error text, which already holds the reason the user is to see; a failure in
// here goes unreported.
void ComboFirmwareWriterTask::erase()
{
    if (unit->setModuleFlashAddress (flashBaseAddress).isEmpty())
    {
        const juce::uint8 one[2] = { 1, 0 };
        unit->setRequest (TyxXUInterface::moduleUnitId, moduleSelector (module, flashEraseFunction), 0, one, 2,
                          "erase module flash data");
    }

    pause (pacing.erasePauseMs);
}
