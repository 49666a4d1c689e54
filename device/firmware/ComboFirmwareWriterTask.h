// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/FirmwareTask.h"

//==============================================================================
/**
    Writes the combination module's firmware straight into the flash of the module
    the program serves on the unit, from 0x2000 through the module extension unit, in
    32-byte pieces, reads it back and compares it, then resets the module and waits for
    it to reboot. "Update Combo Module".

    After a failure past the two initial resets the flash from 0x2000 is erased, so
    the module's loader does not start a half-written image. The cancel button leaves
    the write or the verification at the next piece without an error text; the reset
    and the reboot wait still follow.
*/
class ComboFirmwareWriterTask : public FirmwareTask
{
public:
    /** The pauses the module needs; tests shorten them. */
    struct Pacing
    {
        int resetPauseMs = 100; // after each of the two initial resets
        int piecePauseMs = 20;  // after each piece written or verified
        int erasePauseMs = 500; // after the erase
        int rebootStepMs = 500; // three times after the final reset
    };

    static constexpr juce::uint32 flashBaseAddress = 0x2000;

    /** The module's flash address has 24 bits: a longer image would wrap around to
        the flash below the base. */
    static constexpr size_t maxImageSize = 0x1000000 - flashBaseAddress;
    static constexpr int pieceSize = 32;
    static constexpr juce::uint8 flashDataFunction = 0x05;
    static constexpr juce::uint8 flashEraseFunction = 0x06;

    ComboFirmwareWriterTask (TyxXUInterface::Ptr unit, juce::MemoryBlock image, juce::Component* parent,
                             const JobWorker::Factory& makeWorker, Pacing pacing);
    ~ComboFirmwareWriterTask() override;

    void run() override;

    const juce::MemoryBlock image;
    const Pacing pacing;

private:
    enum class Pass
    {
        write,
        verify
    };

    void transfer (Pass pass);
    void erase();

    // The combination module the program serves on the unit, taken when the write starts.
    juce::uint8 module = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboFirmwareWriterTask)
};
