// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/TModuleDFU.h"

#include "device/CalibrationFlashBlock.h"
#include "device/ExternalFile.h"

#include <vector>

namespace
{
// Turns firmware from memory or from a file into a finished flash image and wraps it in a
// TFirmwareWriterTask. Both entry points meet in makeTask(), which checks the size, has
// buildFlashImage() lay out the bytes and hands the unit and the worker factory to the task. Input
// that is refused still yields a task, not a null pointer, so callers learn of it from the task's
// error.
void putLittleEndian (juce::uint8* out, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out[i] = (juce::uint8) (value >> (8 * i));
}
} // namespace

TModuleDFU::TModuleDFU() = default;
TModuleDFU::~TModuleDFU() = default;

std::unique_ptr<FirmwareTask> TModuleDFU::makeFirmwareImageDownloadTask (TyxXUInterface::Ptr unit, FirmwareImage image,
                                                                         juce::Component* parent)
{
    return makeTask (std::move (unit), image.data, image.data != nullptr ? image.size : 0, image.version, parent,
                     "Firmware image too large");
}

std::unique_ptr<FirmwareTask> TModuleDFU::makeFileDownloadTask (TyxXUInterface::Ptr unit, const juce::File& file,
                                                                juce::Component* parent)
{
    // Read here on the message thread: one byte past the limit at most, and never a
    // FIFO, which would wait for a writer, or a device, which never ends.
    const auto contents = ExternalFile::read (file, (juce::int64) maxFirmwareSize);
    const juce::String tooLarge ("Firmware file too large");
    juce::String refusal;

    // Writing an empty image would wipe the module's firmware and report success.
    if (contents.outcome == ExternalFile::Outcome::tooLarge)
        refusal = tooLarge;
    else if (contents.outcome != ExternalFile::Outcome::read || contents.bytes.getSize() == 0)
        refusal = "Unable to load firmware file " + file.getFullPathName();

    if (refusal.isNotEmpty())
    {
        auto writer = makeTask (std::move (unit), nullptr, 0, 0, parent, {});
        writer->error = refusal;
        return writer;
    }

    return makeTask (std::move (unit), contents.bytes.getData(), contents.bytes.getSize(),
                     versionFromFileName (file.getFileName()), parent, tooLarge);
}

std::unique_ptr<FirmwareTask> TModuleDFU::makeTask (TyxXUInterface::Ptr unit, const void* bytes, size_t size,
                                                    juce::uint16 version, juce::Component* parent,
                                                    const juce::String& tooLarge)
{
    // Firmware over the limit is built as size 0, since its length would be cut to 16 bits: 65536
    // would be stored as 0.
    const auto fits = size <= maxFirmwareSize;
    auto writer = std::make_unique<TFirmwareWriterTask> (std::move (unit), buildFlashImage (bytes, fits ? size : 0, version),
                                                         parent, makeWorker);

    if (! fits)
        writer->error = tooLarge;

    return writer;
}

juce::MemoryBlock TModuleDFU::buildFlashImage (const void* bytes, size_t size, juce::uint16 version)
{
    constexpr size_t headerSize = 8;
    constexpr size_t sectorSize = TFirmwareWriterTask::sectorSize;

    if (bytes == nullptr)
        size = 0;

    // Rounds up to whole sectors: 5000 bytes of firmware make (5000 + 8 + 4095) / 4096 = 2
    // sectors, 8192 bytes. Without firmware the header still takes one sector.
    const auto total = (size + headerSize + sectorSize - 1) / sectorSize * sectorSize;
    juce::MemoryBlock image (total);
    image.fillWith (0xFF);

    auto* out = static_cast<juce::uint8*> (image.getData());
    putLittleEndian (out + 4, (juce::uint16) size, 2);
    putLittleEndian (out + 6, version, 2);

    if (size > 0)
        std::memcpy (out + headerSize, bytes, size);

    // The loader checks the words from the length field to the end of the firmware.
    const auto numWords = (size + headerSize) / 4 - 1;
    // For 5000 bytes of firmware this is 5008 / 4 - 1 = 1251 words, offsets 4 to 5007. The first
    // word is left out because the checksum itself goes there. Without firmware one word remains,
    // the length and the version.
    std::vector<juce::uint32> words (numWords);

    for (size_t i = 0; i < numWords; ++i)
        words[i] = juce::ByteOrder::littleEndianInt (out + 4 + i * 4);

    // Comes last, because the length, version and firmware must be in place when the words are
    // read.
    putLittleEndian (out, computeFlashChecksum (words.data(), words.size()), 4);
    return image;
}

juce::uint16 TModuleDFU::versionFromFileName (const juce::String& fileName)
{
    // "module_0x0123.bin" splits into "module", "0x0123" and "bin", which gives version 0x0123.
    const auto tokens = juce::StringArray::fromTokens (fileName, "_-. ", "");

    for (auto& token : tokens)
    {
        // The comparison is case-sensitive, so a token starting with "0X" is passed over.
        if (! token.startsWith ("0x"))
            continue;

        juce::uint32 value = 0;

        for (auto c : token.substring (2))
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (c);

            // The mask keeps the last four digits: "0x12345" ends as 0x2345.
            if (digit >= 0)
                value = ((value << 4) | (juce::uint32) digit) & 0xFFFF;
        }

        return (juce::uint16) value;
    }

    return 0;
}
