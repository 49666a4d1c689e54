// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/DFUBase.h"
#include "device/firmware/TFirmwareWriterTask.h"

//==============================================================================
/**
    The TDM module's firmware updater: the firmware is prefixed with a header, padded
    with 0xFF to whole 4 KB sectors and written through the unit's extended flash
    (TFirmwareWriterTask).

    A file's version comes from its name (versionFromFileName()). A file that cannot
    be read or is empty, and firmware longer than the header's 16-bit length can
    say, fail before anything is sent, so the module never gets a damaged image.
*/
class TModuleDFU : public DFUBase
{
public:
    /** The most firmware bytes the header's length field can describe. */
    static constexpr size_t maxFirmwareSize = 0xFFFF;

    TModuleDFU();
    ~TModuleDFU() override;

    std::unique_ptr<FirmwareTask> makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit, FirmwareImage image,
                                                                 juce::Component* parent) override;

    std::unique_ptr<FirmwareTask> makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                        juce::Component* parent) override;

    /** The flash image, little-endian: the checksum (computeFlashChecksum over the
        (L + 8) / 4 - 1 words from offset 4), L kept to 16 bits, the version, the L
        firmware bytes, then 0xFF up to a multiple of 4096 bytes. */
    static juce::MemoryBlock buildFlashImage (const void* bytes, size_t size, juce::uint16 version);

    /** The first token of the name (split at "_", "-", "." and " ") that starts with
        "0x", read as hexadecimal after those two characters (other characters are
        skipped), low 16 bits; 0 without such a token. */
    static juce::uint16 versionFromFileName (const juce::String& fileName);

private:
    std::unique_ptr<FirmwareTask> makeTask (TyxXUInterface::Ptr unit, const void* bytes, size_t size,
                                            juce::uint16 version, juce::Component* parent, const juce::String& tooLarge);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TModuleDFU)
};
