// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FirmwareFixture.h"

#include "device/CalibrationFlashBlock.h"
#include "device/firmware/BuiltInFirmware.h"
#include "device/firmware/ComboModuleDFU.h"
#include "device/firmware/TModuleDFU.h"
#include "simulator/SimulatedComboModule.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
// Every module unit in these tests is plugged in at this one location id, so a test works with a
// single unit at a time and unplugs it before the next case.
constexpr juce::uint32 location = 0x02340000;
constexpr juce::uint8 tdmCode = 6;
// The hex digits are the error number as an unsigned 32-bit value: fffffff7 is -9. Faults injected
// with UsbDevice::errorPipe produce this text.
const juce::String stallText ("Error fffffff7 (simulated fault)");

// Set requests to the extension units: CUR, host to device.
Transfer setCur (int entity, int selector, int channel, int length)
{
    // The selector goes in the high byte of the value and the channel in the low byte; the entity
    // goes in the high byte of the index, whose low byte stays 0. For example, setCur (0xA4, 0x85,
    // 32, 32) gives value 0x8520 and index 0xA400.
    return { 0x21, 0x01, (selector << 8) | channel, entity << 8, length };
}

// Differs from setCur only in the direction bit: 0x21 with 0x80 added is 0xA1, device to host. A
// write and a read back of the same piece therefore compare as different transfers.
Transfer getCur (int entity, int selector, int channel, int length)
{
    return { 0xA1, 0x01, (selector << 8) | channel, entity << 8, length };
}

// A Transfer holds the setup fields and not the payload, so comparing with these constants proves
// which request went out but not its data. Tests that care about the data read dataOut from the
// device's records.
const Transfer moduleReset = setCur (0xA4, 0x81, 0, 1);
const Transfer flashAddress = setCur (0xA4, 0x04, 0, 3);
const Transfer flashErase = setCur (0xA4, 0x86, 0, 2);

// The image points into bytes and owns nothing, so the block has to outlive it. The tests keep the
// block in a local variable until the job's result has arrived.
FirmwareImage imageOf (const juce::MemoryBlock& bytes, juce::uint16 version = 0)
{
    return { static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize(), version };
}

int countOf (const std::vector<Transfer>& transfers, const Transfer& t)
{
    return (int) std::count (transfers.begin(), transfers.end(), t);
}

// Runs both module updaters against a simulated unit. A test plugs a unit in, starts a download
// with completion(), and calls waitForResult, which pumps messages until the completion has stored
// its text. Only then does it compare the recorded requests and the flash contents. Tests that
// loop over cases call reset() at the end of each one.
class ModuleDFUTest : public SimulatedUnitsFixture
{
protected:
    ModuleDFUTest()
    {
        // The casts give the braced list one element type; without them the loop could not deduce
        // it from two different classes.
        for (DFUBase* updater : { (DFUBase*) &tdm, (DFUBase*) &combo })
            updater->makeWorker = RecordingWorker::factory (workers);

        // With zero pacing a run spends no time on pauses. Tests that must catch a job while it is
        // still busy raise the second value.
        combo.pacing = { 0, 0, 0, 0 };
    }

    /** Plugs a unit with a module in slot 1 (module number 1) and makes it current. */
    void plugModuleUnit (juce::uint8 code)
    {
        device = plugUnit (location, code);
        unit = &device->getUnit();
        // Drops what was recorded up to this point, so that the exact transfer lists compared
        // later hold only the updater's own requests.
        device->clearRecords();
    }

    DFUBase::Completion completion()
    {
        // The running state is sampled inside the callback because it can't be observed
        // afterwards: by the time waitForResult looks, the updater has to be idle again.
        return [this] (juce::String text)
        {
            results.add (text);
            runningDuringCompletion = tdm.isRunning() || combo.isRunning();
        };
    }

    // Needs results to be empty on entry, or it would return an earlier job's text at once. After
    // a timeout results[0] is out of range, for which juce::StringArray gives an empty string;
    // that looks like success, but the failed expectation above has already marked the test.
    juce::String waitForResult (const DFUBase& updater, int timeoutMs = 20000)
    {
        EXPECT_TRUE (pumpUntil ([this]
                                { return ! results.isEmpty(); },
                                timeoutMs));
        // Keeps pumping for a moment so that a completion wrongly called twice would be counted by
        // the size check below.
        pumpFor (20);
        EXPECT_EQ (results.size(), 1);
        EXPECT_TRUE (runningDuringCompletion) << "the job counts as running while its completion runs";
        EXPECT_FALSE (updater.isRunning());
        return results[0];
    }

    // Clearing results is what lets the next waitForResult wait again, and unplugging frees the
    // location for the next case's unit, which starts without the previous faults and records.
    void reset()
    {
        results.clear();
        windows.clear();
        unplugAll();
    }

    RecordingWorker::Record workers; // outlives the updaters' workers
    // An alias and not a copy: clearing it in reset() empties the record itself. It has to be
    // declared after workers, which it is bound to.
    std::vector<JobWorker::Options>& windows = workers.options;
    TModuleDFU tdm;
    ComboModuleDFU combo;
    SimulatedUsbDevice::Ptr device;
    SimulatedUnit* unit = nullptr;
    juce::StringArray results;
    bool runningDuringCompletion = false;
};

/** The words the loader checks: from offset 4, numWords of them. */
juce::uint32 checksumOf (const juce::MemoryBlock& image, size_t numWords)
{
    // Starting at offset 4 leaves out the checksum field itself. The words are assembled as
    // little-endian, so the result is the same on any host. The image must hold at least 4 + 4 *
    // numWords bytes: 1023 words end exactly at 4096.
    std::vector<juce::uint32> words (numWords);

    for (size_t i = 0; i < numWords; ++i)
        words[i] = juce::ByteOrder::littleEndianInt (static_cast<const juce::uint8*> (image.getData()) + 4 + i * 4);

    return computeFlashChecksum (words.data(), words.size());
}
} // namespace

//==============================================================================
TEST (TModuleFlashImage, HeaderFirmwareAndPaddingToWholeSectors)
{
    // The expected size is the 8-byte header plus the firmware, rounded up to 4096. The checked
    // words are one header word, for length and version, plus the whole 4-byte words of firmware.
    struct Case
    {
        const char* name;
        size_t length;
        juce::uint16 version;
        size_t expectedSize;
        size_t checkedWords;
    };

    // Traced: 20740 + 8 = 20748 bytes need six sectors, and 20740 / 4 + 1 = 5186 words. 4088 + 8
    // is exactly 4096. One byte more needs a second sector, yet the count stays 1022 + 1 = 1023,
    // because the odd byte makes no whole word.
    const Case cases[] = {
        { "the built-in image: six sectors", BuiltInFirmware::tModuleSize, 0x228, 24576, 5186 },
        { "4,088 bytes fill one sector exactly", 4088, 0x101, 4096, 1023 },
        { "4,089 bytes need a second sector", 4089, 0x102, 8192, 1023 },
        { "no firmware still makes one sector", 0, 0x103, 4096, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The built-in image exists in one size only, so the boundary lengths use generated bytes.
        const auto firmware = c.length == BuiltInFirmware::tModuleSize
                                  ? juce::MemoryBlock (BuiltInFirmware::getTModuleImage().data, c.length)
                                  : patternBytes (c.length);
        const auto image = TModuleDFU::buildFlashImage (firmware.getData(), firmware.getSize(), c.version);
        const auto* bytes = static_cast<const juce::uint8*> (image.getData());

        // This has to stop the test on failure, since the checks below index up to the expected
        // size.
        ASSERT_EQ (image.getSize(), c.expectedSize);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 4), c.length);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 6), c.version);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), checksumOf (image, c.checkedWords));
        // The empty case skips memcmp, which must not be given a null pointer even for zero bytes.
        EXPECT_TRUE (c.length == 0 || std::memcmp (bytes + 8, firmware.getData(), c.length) == 0);

        // Everything behind the firmware must be 0xFF, the value erased flash reads as. For 4,088
        // bytes the loop has nothing to check, because header and firmware fill the sector.
        for (size_t i = 8 + c.length; i < image.getSize(); ++i)
            ASSERT_EQ (bytes[i], 0xFF) << "at " << i;
    }

    // Pins the length field to a literal: 20740 is 0x5104. The temporary image lives until the end
    // of the full expression, so the pointer into it is still valid when the two bytes are read.
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (static_cast<const juce::uint8*> (
                                                       TModuleDFU::buildFlashImage (BuiltInFirmware::getTModuleImage().data, 20740, 0x228).getData()) +
                                                   4),
               0x5104);
}

TEST (TModuleFlashImage, VersionFromTheFileName)
{
    struct Case
    {
        const char* name;
        juce::uint16 version;
    };

    // Only a lower-case 0x counts, and the first one wins. In 0x2g8 the g drops out and the 8
    // still counts, giving 0x28, while the letters after the space add nothing. Longer numbers
    // keep their low 16 bits, so 0x123456 becomes 0x3456. No marker or no digits gives 0.
    const Case cases[] = {
        { "module_0x0231.bin", 0x231 },
        { "module-0X231.bin", 0 },
        { "module.bin", 0 },
        { "tdm 0x2g8 final.bin", 0x28 },
        { "a_0x1_0x2.bin", 0x1 },
        { "big-0x123456.bin", 0x3456 },
        { "0x.bin", 0 },
    };

    for (auto& c : cases)
        EXPECT_EQ (TModuleDFU::versionFromFileName (c.name), c.version) << c.name;
}

// Other tests build on these numbers: the 20740 bytes of the TDM image are what makes its download
// six sectors long.
TEST (BuiltInFirmwareImages, PlaceholdersOfTheRealSizesAndVersions)
{
    struct Case
    {
        const char* name;
        FirmwareImage image;
        size_t size;
        juce::uint16 version;
    };

    const Case cases[] = {
        { "unit", BuiltInFirmware::getUnitImage(), 65536, 0x4830 },
        { "combination module", BuiltInFirmware::getComboModuleImage(), 13380, 0xB4 },
        { "TDM module", BuiltInFirmware::getTModuleImage(), 20740, 0x228 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.image.size, c.size);
        EXPECT_EQ (c.image.version, c.version);
        EXPECT_TRUE (BuiltInFirmware::isPlaceholder (c.image));
    }
}

//==============================================================================
TEST_F (ModuleDFUTest, TheTDMImageGoesSectorBySectorIntoTheExtendedFlashThenTheModuleIsReset)
{
    plugModuleUnit (tdmCode);
    const auto image = BuiltInFirmware::getTModuleImage();

    ASSERT_TRUE (tdm.downloadFirmwareImage (units->getCurrentDevice(), image, nullptr, completion()));
    EXPECT_EQ (waitForResult (tdm), "");

    // Each sector is 64 pieces of 64 bytes, 4096 in all, with the piece number in the low byte of
    // the value, followed by one 4-byte address. Six sectors and the reset make 6 * 65 + 1 = 391
    // requests.
    std::vector<Transfer> expected;

    for (int sector = 0; sector < 6; ++sector)
    {
        for (int piece = 0; piece < 64; ++piece)
            expected.push_back (setCur (0xA1, 0x12, piece, 64));

        expected.push_back (setCur (0xA1, 0x13, 0, 4));
    }

    expected.push_back (moduleReset);
    EXPECT_EQ (transfersOf (device.get()), expected);

    // Each sector address follows its pieces: 0x30000, then 0x1000 higher each time.
    juce::uint32 address = 0x30000;

    // The transfer list above can't show the addresses, as they travel in the payload, so they are
    // read from the records here.
    for (auto& r : device->getRecords())
    {
        if (r.setup.getSelector() == 0x13)
        {
            EXPECT_EQ (juce::ByteOrder::littleEndianInt (r.dataOut.getData()), address);
            address += 0x1000;
        }
    }

    // The flash must hold the built image, with header and 0xFF padding, and not just the raw
    // firmware.
    const auto flashImage = TModuleDFU::buildFlashImage (image.data, image.size, image.version);
    EXPECT_TRUE (sameBytes (unit->readExtendedFlash (0x30000, flashImage.getSize()), flashImage));
    EXPECT_EQ (unit->getModuleResetCount (1), 1);

    ASSERT_EQ (windows.size(), 1u);
    EXPECT_EQ (windows[0].title, "Update Tyx-T Module");
    EXPECT_TRUE (windows[0].hasCancelButton);
    EXPECT_EQ (windows[0].cancelTimeoutMs, 10000);
}

TEST_F (ModuleDFUTest, TheFirstFailedTDMRequestEndsTheWriteWithItsText)
{
    struct Case
    {
        const char* name;
        int selector;
        int occurrence;
        juce::String error;
        size_t transfers;
    };

    // The refused request is itself recorded, so it is the last one counted: the third piece gives
    // 3, and the second sector's address gives 2 * 65 = 130. Pieces and addresses share one error
    // text; only the reset has its own.
    const Case cases[] = {
        { "third piece of the first sector", 0x12, 3, "Error setting extended flash sector buffer: " + stallText, 3 },
        { "address of the second sector", 0x13, 2, "Error setting extended flash sector buffer: " + stallText, 130 },
        { "the final module reset", 0x81, 1, "Error setting module reset: " + stallText, 6 * 65 + 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugModuleUnit (tdmCode);
        device->failRequest (c.selector, UsbDevice::errorPipe, c.occurrence);

        ASSERT_TRUE (tdm.downloadFirmwareImage (units->getCurrentDevice(), BuiltInFirmware::getTModuleImage(), nullptr,
                                                completion()));
        EXPECT_EQ (waitForResult (tdm), c.error);

        const auto sent = transfersOf (device.get());
        EXPECT_EQ (sent.size(), c.transfers);
        // A reset appears only in the case where the reset itself is refused. After a failed piece
        // or address the module must not be restarted on a partly written image.
        EXPECT_EQ (countOf (sent, moduleReset), c.selector == 0x81 ? 1 : 0) << "no reset after a failed transfer";
        reset();
    }
}

TEST_F (ModuleDFUTest, ModuleFilesOfEveryKindAreWrittenWholeOrRefusedBeforeAnythingIsSent)
{
    ScratchFolder folder;
    const auto path = [&] (const char* name)
    { return folder.getFile (name).getFullPathName(); };
    // Extending with truncate sets the size without writing the contents, which keeps even the 4
    // GiB case quick to create.
    const auto sized = [] (juce::int64 size)
    {
        return [size] (const juce::File& f)
        { return f.create().wasOk() && ::truncate (f.getFullPathName().toRawUTF8(), (off_t) size) == 0; };
    };
    const auto withBytes = [] (size_t size)
    {
        return [size] (const juce::File& f)
        {
            const auto bytes = patternBytes (size);
            return f.replaceWithData (bytes.getData(), bytes.getSize());
        };
    };
    const auto unreadable = [&] (const char* name)
    { return "Unable to load firmware file " + path (name); };

    const juce::String tooLarge ("Firmware file too large"), zero ("Firmware image size is zero");
    // The target of the link case. Its own name carries no version, so the expected 0x232 can only
    // come from the name of the link.
    const auto real = folder.write ("real.bin", patternBytes (100));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        // The updaters differ for the same file. One that can't be read gives the TDM updater's
        // text with the path, but reaches the combination module's updater as an empty image. One
        // byte above TModuleDFU::maxFirmwareSize is refused by the first and written by the
        // second.
        juce::String tdmError, comboError;
        // Used only for the expected TDM image, whose header holds the version; entries refused
        // for that module leave it at 0.
        juce::uint16 version;
    };

    // A FIFO, a device or a file of gigabytes, read as the framework reads a file, would
    // hold the program for good or fill its memory.
    const Case cases[] = {
        { "module_0x0231.bin", withBytes (100), "", "", 0x231 },
        { "module-0X231.bin", withBytes (100), "", "", 0 },
        { "link_0x0232.bin", [&] (const juce::File& f)
          { return ::symlink (real.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; },
          "", "", 0x232 },
        { "missing_0x0231.bin", [] (const juce::File&)
          { return true; },
          unreadable ("missing_0x0231.bin"), zero, 0 },
        { "empty_0x0231.bin", sized (0), unreadable ("empty_0x0231.bin"), zero, 0 },
        { "one-byte_0x0231.bin", withBytes (1), "", "", 0x231 },
        { "tdm-limit_0x0231.bin", withBytes (TModuleDFU::maxFirmwareSize), "", "", 0x231 },
        { "huge_0x0231.bin", withBytes (TModuleDFU::maxFirmwareSize + 1), tooLarge, "", 0 },
        { "folder_0x0231.bin", [] (const juce::File& f)
          { return f.createDirectory().wasOk(); },
          unreadable ("folder_0x0231.bin"), zero, 0 },
        { "fifo_0x0231.bin", [] (const juce::File& f)
          { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          unreadable ("fifo_0x0231.bin"), zero, 0 },
        { "zero_0x0231.bin", [] (const juce::File& f)
          { return ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; },
          unreadable ("zero_0x0231.bin"), zero, 0 },
        { "past-the-flash-addresses.bin", sized ((juce::int64) ComboFirmwareWriterTask::maxImageSize + 1), tooLarge, tooLarge, 0 },
        { "4GiB.bin", sized ((juce::int64) 4 << 30), tooLarge, tooLarge, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getFile (c.name);
        ASSERT_TRUE (c.make (file));

        juce::MemoryBlock bytes;

        // Loads the file only if at least one updater should accept it. Reading the FIFO or the
        // link to /dev/zero here would block or never end.
        if (c.tdmError.isEmpty() || c.comboError.isEmpty())
        {
            ASSERT_TRUE (file.loadFileAsData (bytes));
        }

        for (const auto isTDM : { true, false })
        {
            SCOPED_TRACE (isTDM ? "TDM module" : "combination module");
            plugModuleUnit (isTDM ? tdmCode : SimulatedComboModule::moduleCode);
            DFUBase& updater = isTDM ? (DFUBase&) tdm : (DFUBase&) combo;
            const auto& error = isTDM ? c.tdmError : c.comboError;

            // The start succeeds even for a file that will be refused; the refusal arrives through
            // the completion.
            ASSERT_TRUE (updater.downloadFile (units->getCurrentDevice(), file, nullptr, completion()));
            EXPECT_EQ (waitForResult (updater), error);

            if (error.isNotEmpty())
            {
                EXPECT_TRUE (transfersOf (device.get()).empty());
            }
            else if (isTDM)
            {
                const auto expected = TModuleDFU::buildFlashImage (bytes.getData(), bytes.getSize(), c.version);
                EXPECT_TRUE (sameBytes (unit->readExtendedFlash (0x30000, expected.getSize()), expected));
                EXPECT_EQ (unit->getModuleResetCount (1), 1);
            }
            else
            {
                // Unlike the TDM module, this one stores the bare file from 0x2000, with no header
                // and no padding.
                EXPECT_TRUE (sameBytes (unit->readModuleFlash (1, 0x2000, bytes.getSize()), bytes));
            }

            reset();
        }
    }
}

//==============================================================================
TEST_F (ModuleDFUTest, TheComboImageIsWrittenInPiecesReadBackAndTheModuleRebooted)
{
    plugModuleUnit (SimulatedComboModule::moduleCode);
    const auto image = patternBytes (70);

    ASSERT_TRUE (combo.downloadFirmwareImage (units->getCurrentDevice(), imageOf (image, 0xB4), nullptr, completion()));
    EXPECT_EQ (waitForResult (combo), "");

    // 70 bytes split into pieces of 32, 32 and 6, each preceded by its own address. The whole
    // image is written before any of it is read back. Two resets come before the first address and
    // one follows the last read.
    const std::vector<Transfer> expected {
        moduleReset, moduleReset,
        flashAddress, setCur (0xA4, 0x85, 32, 32),
        flashAddress, setCur (0xA4, 0x85, 32, 32),
        flashAddress, setCur (0xA4, 0x85, 6, 6),
        flashAddress, getCur (0xA4, 0x85, 32, 32),
        flashAddress, getCur (0xA4, 0x85, 32, 32),
        flashAddress, getCur (0xA4, 0x85, 6, 6),
        moduleReset
    };
    EXPECT_EQ (transfersOf (device.get()), expected);

    std::vector<int> addresses;

    // The address is a 3-byte little-endian payload. It rises by 32 per piece and starts again at
    // 0x2000 for the read back.
    for (auto& r : device->getRecords())
        if (r.setup.getSelector() == 0x04)
            addresses.push_back ((int) juce::ByteOrder::littleEndian24Bit (r.dataOut.getData()));

    EXPECT_EQ (addresses, (std::vector<int> { 0x2000, 0x2020, 0x2040, 0x2000, 0x2020, 0x2040 }));
    EXPECT_TRUE (sameBytes (unit->readModuleFlash (1, 0x2000, 70), image));
    EXPECT_EQ (windows[0].title, "Update Combo Module");
    EXPECT_TRUE (windows[0].hasCancelButton);
}

TEST_F (ModuleDFUTest, AComboFailureIsReportedAndPastTheResetsTheFlashIsErased)
{
    struct Case
    {
        const char* name;
        SimulatedUsbDevice::Fault fault;
        juce::String error;
        bool erased;
        int resets;
        // Only the empty-image case overrides this; 70 bytes give a second piece for the faults
        // that need one.
        size_t size = 70;
    };

    // Direction 0 matches writes and 1 matches reads, which share selector 0x85; the occurrence
    // counts matching requests only. The empty image's fault asks for occurrence 1000, which is
    // not reached because nothing is sent.
    auto fault = [] (int selector, int direction, int occurrence, int error = UsbDevice::errorPipe)
    {
        SimulatedUsbDevice::Fault f;
        f.selector = selector;
        f.direction = direction;
        f.occurrence = occurrence;
        f.error = error;
        return f;
    };

    // A positive result stands for a write the module acknowledged but did not store.
    const Case cases[] = {
        { "first reset refused", fault (0x81, 0, 1), "Error setting module reset: " + stallText, false, 1 },
        { "second reset refused", fault (0x81, 0, 2), "Error setting module reset: " + stallText, false, 2 },
        { "flash address refused", fault (0x04, 0, 1), "Unable to set module flash address", true, 3 },
        { "second piece not written", fault (0x85, 0, 2), "Unable to write module flash memory", true, 3 },
        { "read back refused", fault (0x85, 1, 1), "Unable to read module flash memory", true, 3 },
        { "second piece reads back different", fault (0x85, 0, 2, 32), "Write verification error", true, 3 },
        { "empty image", fault (-1, -1, 1000), "Firmware image size is zero", false, 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugModuleUnit (SimulatedComboModule::moduleCode);
        device->addFault (c.fault);
        const auto image = patternBytes (c.size);

        ASSERT_TRUE (combo.downloadFirmwareImage (units->getCurrentDevice(), imageOf (image), nullptr, completion()));
        EXPECT_EQ (waitForResult (combo), c.error);

        const auto sent = transfersOf (device.get());
        // A refused reset still counts. Failures past the two opening resets add a third after the
        // erase, hence 3.
        EXPECT_EQ (countOf (sent, moduleReset), c.resets);
        EXPECT_EQ (countOf (sent, flashErase), c.erased ? 1 : 0);

        if (c.erased)
        {
            EXPECT_EQ (sent.back(), moduleReset);
            for (auto& r : device->getRecords())
            {
                if (r.setup.getSelector() == 0x86)
                {
                    // The length is given explicitly because the second byte is zero and would end
                    // a plain string.
                    EXPECT_EQ (r.dataOut, juce::MemoryBlock ("\x01\x00", 2)) << "the value 1";
                }
            }

            // Covers the full 70 bytes, so pieces stored before the failure must be gone as well.
            const auto flash = unit->readModuleFlash (1, 0x2000, 70);

            for (size_t i = 0; i < flash.getSize(); ++i)
                ASSERT_EQ ((juce::uint8) flash[i], 0xFF) << "erased from 0x2000, at " << i;
        }

        if (c.size == 0)
        {
            EXPECT_TRUE (sent.empty());
        }

        reset();
    }
}

TEST_F (ModuleDFUTest, CancelLeavesTheComboWriteWithoutAnErrorAndStillResetsTheModule)
{
    plugModuleUnit (SimulatedComboModule::moduleCode);
    // The pause keeps the write going long enough for the cancel to land in the middle of it.
    combo.pacing = { 0, 5, 0, 0 };
    const auto image = patternBytes (4000);

    ASSERT_TRUE (combo.downloadFirmwareImage (units->getCurrentDevice(), imageOf (image), nullptr, completion()));
    // Waits for five pieces, so that the cancel hits a write that has really begun. The full image
    // would take 4000 / 32 = 125 of them.
    ASSERT_TRUE (pumpUntil ([this]
                            { return device->countRequests (0x85) >= 5; }));
    combo.getTask()->getWorker()->cancel();

    EXPECT_EQ (waitForResult (combo), "");

    const auto sent = transfersOf (device.get());
    EXPECT_LT (countOf (sent, setCur (0xA4, 0x85, 32, 32)), 125) << "the write stopped early";
    EXPECT_EQ (countOf (sent, getCur (0xA4, 0x85, 32, 32)), 0) << "nothing is verified after a cancel";
    EXPECT_EQ (countOf (sent, flashErase), 0);
    // A cancelled write still ends with the reset and, unlike a failed one, does not erase the
    // flash.
    EXPECT_EQ (sent.back(), moduleReset);
}

TEST_F (ModuleDFUTest, AnUpdaterRunsOneTaskAtATimeAndWithoutAUnitEndsAtOnce)
{
    plugModuleUnit (SimulatedComboModule::moduleCode);
    combo.pacing = { 0, 2, 0, 0 };
    const auto image = patternBytes (1000);

    ASSERT_TRUE (combo.downloadFirmwareImage (units->getCurrentDevice(), imageOf (image), nullptr, completion()));

    // Stays at 0: a start refused because a task is running must not call its own completion, nor
    // disturb the first job's.
    int secondCalls = 0;
    EXPECT_FALSE (combo.downloadFirmwareImage (units->getCurrentDevice(), imageOf (image), nullptr,
                                               [&] (juce::String)
                                               { ++secondCalls; }));
    EXPECT_EQ (waitForResult (combo), "");
    EXPECT_EQ (secondCalls, 0);

    // No unit: nothing is sent and no error is reported, by either writer.
    for (DFUBase* updater : { (DFUBase*) &tdm, (DFUBase*) &combo })
    {
        results.clear();
        device->clearRecords();
        // A null unit is not a refused start: the call returns true and the completion still
        // comes, with an empty text. The device stays plugged in so that a stray request to it
        // would be seen.
        ASSERT_TRUE (updater->downloadFirmwareImage (nullptr, imageOf (image), nullptr, completion()));
        EXPECT_EQ (waitForResult (*updater), "");
        EXPECT_TRUE (transfersOf (device.get()).empty());
    }
}
} // namespace vorn::test
