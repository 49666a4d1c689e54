// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/CalibrationFlashBlock.h"
#include "device/TyxXUInterfaces.h"
#include "tests/support/AppFixture.h"

using vorn::test::AppFixture;

namespace
{
// Checks the 32-byte calibration flash block at two levels: first its checksum and name rules on
// blocks built in memory, then the USB path that changes the name stored in a simulated unit. The
// name sits in words 1 to 4, between words the unit owns, so the tests look at those neighbours
// too. A device test has to call plug() first, as it makes the unit, the device and the interface
// list that the test then uses.
juce::String nameBytes (const CalibrationFlashBlock& block)
{
    return juce::String::toHexString (block.bytes.data() + CalibrationFlashBlock::nameOffset, CalibrationFlashBlock::nameSize, 0);
}

// Copies raw bytes without setCustomName(), so a block can hold what the setter would not write,
// such as 16 bytes with no final zero. The count is explicit because the bytes may contain a zero;
// it must not exceed nameSize, as the copy has no bound of its own.
CalibrationFlashBlock blockWithName (const char* bytes, size_t count, bool sealed = true)
{
    CalibrationFlashBlock block;
    std::copy (bytes, bytes + count, block.bytes.begin() + CalibrationFlashBlock::nameOffset);

    if (sealed)
        block.seal();

    return block;
}
} // namespace

TEST (CalibrationFlashBlock, checksum)
{
    const juce::uint32 zeros[7] = {};
    // Word 1 is where the name starts: in little-endian order 0x00636261 is the bytes 61 62 63 00,
    // "abc" with its zero.
    const juce::uint32 abc[7] = { 0, 0x00636261, 0, 0, 0, 0, 0 };

    EXPECT_EQ (computeFlashChecksum (zeros, 7), 0x7F8F8816u);
    EXPECT_EQ (computeFlashChecksum (abc, 7), 0x2799CAB2u);
    EXPECT_EQ (computeFlashChecksum (nullptr, 0), 0xFFFFFFFFu);
}

TEST (CalibrationFlashBlock, nameIsCutToWholeCharactersOf15Bytes)
{
    struct Case
    {
        const char* name;
        const char* utf8;
        const char* expectedBytes;
    };

    // The 16th byte stays zero, so 15 are usable. Fourteen letters and a two-byte character make
    // 16 bytes: only half of that character would fit, so all of it goes and 14 bytes remain.
    const Case cases[] = {
        { "short", "abc", "61626300000000000000000000000000" },
        { "20 ASCII", "abcdefghijklmnopqrst", "6162636465666768696a6b6c6d6e6f00" },
        { "15 ASCII", "abcdefghijklmno", "6162636465666768696a6b6c6d6e6f00" },
        { "two-byte at the edge", "abcdefghijklmn\xc2\xb0", "6162636465666768696a6b6c6d6e0000" },
        { "two-byte characters", "\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84", "c384c384c384c384c384c384c3840000" },
        { "empty", "", "00000000000000000000000000000000" },
    };

    for (const auto& c : cases)
    {
        CalibrationFlashBlock block;
        // A non-zero fill shows whether the unused name bytes are really cleared and whether the
        // words on either side are left alone.
        std::fill (block.bytes.begin(), block.bytes.end(), (juce::uint8) 0xEE);
        block.setCustomName (juce::String::fromUTF8 (c.utf8));

        EXPECT_EQ (nameBytes (block), c.expectedBytes) << c.name;
        EXPECT_EQ (block.getWord (0), 0xEEEEEEEEu) << c.name;
        EXPECT_EQ (block.getWord (5), 0xEEEEEEEEu) << c.name;
    }
}

TEST (CalibrationFlashBlock, nameReadBackRules)
{
    struct Case
    {
        const char* name;
        CalibrationFlashBlock block;
        std::optional<juce::String> expected;
    };

    // A bad checksum gives no name at all, while a valid blank block gives an empty one. Bytes
    // after the first zero do not count, so 0xC3 refuses the name in the fifth case but not in the
    // last.
    const Case cases[] = {
        { "plain name", blockWithName ("Bench 2", 7), juce::String ("Bench 2") },
        { "all zero", blockWithName ("", 0), juce::String() },
        { "16 bytes, no zero", blockWithName ("abcdefghijklmnop", 16), juce::String ("abcdefghijklmnop") },
        { "wrong checksum", blockWithName ("Bench 2", 7, false), std::nullopt },
        { "non-ASCII byte", blockWithName ("Me\xc3\x9f", 4), std::nullopt },
        { "non-ASCII after the zero", blockWithName ("ab\0\xc3", 4), juce::String ("ab") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.block.getCustomName(), c.expected) << c.name;
}

//==============================================================================
namespace
{
struct UnitCalibrationTest : public ::testing::Test
{
    TyxXUInterface::Ptr plug (juce::uint16 firmware)
    {
        unit = new SimulatedUnit();
        unit->setFirmwareVersion (firmware);
        unit->setModule (0, ModuleType::aModule);

        // Words 0, 5 and 6 belong to the unit: they must come back as they were.
        juce::MemoryBlock stored (32, true);
        for (int i : { 0, 1, 2, 3, 20, 21, 22, 23, 24, 25, 26, 27 })
            static_cast<juce::uint8*> (stored.getData())[i] = (juce::uint8) (0x11 * (i % 7 + 1));
        unit->setCalibrationBlock (stored);

        // The device is taken from the bus before the bus moves into the list. The records are
        // cleared last, so a test sees only the requests it causes itself.
        auto ownBus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        device = ownBus->plug (unit);
        list = std::make_unique<TyxXUInterfaces> (std::move (ownBus));
        device->clearRecords();
        return list->getCurrentDevice();
    }

    void TearDown() override { list = nullptr; }

    SimulatedUnit::Ptr unit;
    SimulatedUsbDevice::Ptr device;
    std::unique_ptr<TyxXUInterfaces> list;
};
} // namespace

TEST_F (UnitCalibrationTest, customNameWriteSealsTheBlockAndKeepsTheUnitsWords)
{
    auto tyx = plug (0x4830);
    const auto before = unit->getCalibrationBlock();
    // Nineteen characters: the unit keeps the first 15, while customName in memory keeps them all.
    const auto name = juce::String ("A name of twenty ch");

    EXPECT_EQ (tyx->setCustomName (name), juce::String());
    EXPECT_EQ (AppFixture::describeRequests (*device), juce::StringArray ({ "get 89/127", "set 89/127" }));
    EXPECT_EQ (tyx->customName, name);

    CalibrationFlashBlock stored;
    const auto after = unit->getCalibrationBlock();
    ASSERT_EQ (after.getSize(), (size_t) CalibrationFlashBlock::size);
    std::memcpy (stored.bytes.data(), after.getData(), after.getSize());

    EXPECT_TRUE (stored.hasValidChecksum());
    EXPECT_EQ (stored.getCustomName(), juce::String ("A name of twent"));

    for (int word : { 0, 5, 6 })
        EXPECT_EQ (stored.getWord (word), juce::ByteOrder::littleEndianInt (static_cast<const char*> (before.getData()) + 4 * word)) << word;
}

TEST_F (UnitCalibrationTest, customNameWriteStopsBelowItsGateAndOnAFailedRead)
{
    {
        // Firmware below the gate is no error: the result is empty, yet nothing is sent and
        // customName keeps its old value.
        auto tyx = plug (0x2FFF);
        tyx->customName = "old";
        EXPECT_EQ (tyx->setCustomName ("new"), juce::String());
        EXPECT_TRUE (AppFixture::describeRequests (*device).isEmpty());
        EXPECT_EQ (tyx->customName, "old");
    }

    {
        auto tyx = plug (0x4830);
        tyx->customName = "old";
        device->failRequest (CalibrationFlashBlock::selector);
        EXPECT_TRUE (tyx->setCustomName ("new").startsWith ("Error getting calibration flash block: "));
        EXPECT_EQ (AppFixture::describeRequests (*device), juce::StringArray ("get 89/127"));
        EXPECT_EQ (tyx->customName, "old");
    }

    {
        auto tyx = plug (0x4830);
        tyx->customName = "old";
        // The 2 lets the get pass and fails the set that follows it. customName may change only
        // once the set has succeeded.
        device->failRequest (CalibrationFlashBlock::selector, UsbDevice::errorPipe, 2);
        EXPECT_TRUE (tyx->setCustomName ("new").startsWith ("Error setting calibration flash block: "));
        EXPECT_EQ (tyx->customName, "old");
    }
}

TEST_F (UnitCalibrationTest, blockIsNotReadBelowFirmware0x70)
{
    auto tyx = plug (0x6F);
    juce::uint8 block[32] = {};

    EXPECT_EQ (tyx->readCalibrationBlock (block), "Not supported");
    EXPECT_TRUE (AppFixture::describeRequests (*device).isEmpty());
}
