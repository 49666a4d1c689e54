// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/CalibrationFlashBlock.h"
#include "device/firmware/BuiltInFirmware.h"
#include "simulator/SimulatedUnit.h"
#include "tests/support/SimulatedUnits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using vorn::test::makeUnit;

namespace
{
// Sends control requests to units held in memory and checks the answer, the stored state or both.
// The helpers build a request from selector, channel and entity and take its length from the data;
// handleRequest() returns the number of bytes moved, or stall for a refusal. One large table
// covers which requests are answered at which firmware version, and the tests after it look at the
// contents: byte order, flash, meters, names and the XML description. The last group switches a
// unit into firmware upgrade mode first, since the loader's requests are refused outside it.
constexpr juce::uint8 setCur = 0x21;
// Both are USB class requests to an interface; the top bit gives the direction, so 0xa1 reads from
// the unit and 0x21 writes to it.
constexpr juce::uint8 getCur = 0xa1;

// The selector goes into the high byte: selector 0x82 with channel 3 gives 0x8203.
juce::uint16 value (int selector, int channel) { return (juce::uint16) ((selector << 8) | channel); }
// Leaves the low byte, the interface number, at 0: entity 0xa1 gives 0xa100.
juce::uint16 entity (int e) { return (juce::uint16) (e << 8); }

// The size of the vector becomes the length of the request, so a test chooses how many bytes it
// asks for by sizing its buffer. On a read the same buffer receives the answer.
int request (SimulatedUnit& unit, juce::uint8 type, juce::uint16 wValue, juce::uint16 wIndex, std::vector<juce::uint8>& data, juce::uint8 request = 0x01)
{
    return unit.handleRequest ({ type, request, wValue, wIndex, (juce::uint16) data.size() }, data.data());
}

int get (SimulatedUnit& unit, int selector, int channel, std::vector<juce::uint8>& data, int e = 0xa1)
{
    return request (unit, getCur, value (selector, channel), entity (e), data);
}

// Takes the data by value, unlike get(), so that a test can pass a braced list; nothing comes back
// in it.
int set (SimulatedUnit& unit, int selector, int channel, std::vector<juce::uint8> data, int e = 0xa1)
{
    return request (unit, setCur, value (selector, channel), entity (e), data);
}
} // namespace

//==============================================================================
// Every control of the unit's table, well formed and malformed: a request the firmware
// would refuse must stall, or a wrong request would pass unnoticed in every test.
TEST (SimulatedUnit, AnswersWellFormedRequestsAndStallsTheRest)
{
    // Limits are tried from both sides: the firmware version where a selector appears or goes, the
    // last channel and the next, the exact length. With 14 inputs and 12 outputs, peaks at 4 bytes
    // a channel take 56 and 48 bytes, mean squares at 8 bytes 112 and 96. For entity 0xa4, the top
    // bit of the selector picks slot 1 in resets, registers and flash data, and flash data repeats
    // its length in the channel byte.
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        juce::uint8 slot0, slot1;
        juce::uint8 type, request;
        int selector, channel, entity, length;
        juce::uint8 fill;
        bool answers;
    };

    // A and T: inputs 0-13, outputs 0-11.
    const Case cases[] = {
        { "mic gain get", 0x4830, 1, 6, getCur, 1, 0x82, 0, 0xa1, 1, 0, true },
        { "mic gain last input", 0x4830, 1, 6, getCur, 1, 0x82, 13, 0xa1, 1, 0, true },
        { "mic gain beyond inputs", 0x4830, 1, 6, getCur, 1, 0x82, 14, 0xa1, 1, 0, false },
        { "mic gain two bytes", 0x4830, 1, 6, getCur, 1, 0x82, 0, 0xa1, 2, 0, false },
        { "mic gain set", 0x4830, 1, 6, setCur, 1, 0x82, 3, 0xa1, 1, 40, true },
        { "mic gain no bytes", 0x4830, 1, 6, setCur, 1, 0x82, 3, 0xa1, 0, 0, false },
        { "constant current get", 0x4830, 1, 6, getCur, 1, 0x83, 2, 0xa1, 1, 0, true },
        { "constant current set beyond", 0x4830, 1, 6, setCur, 1, 0x83, 14, 0xa1, 1, 1, false },
        { "amp gain set last output", 0x4830, 1, 6, setCur, 1, 0x84, 11, 0xa1, 1, 255, true },
        { "amp gain get", 0x4830, 1, 6, getCur, 1, 0x84, 0, 0xa1, 1, 0, true },
        { "amp gain beyond outputs", 0x4830, 1, 6, setCur, 1, 0x84, 12, 0xa1, 1, 255, false },
        { "TEDS get", 0x4830, 1, 6, getCur, 1, 0x85, 0, 0xa1, 128, 0, true },
        { "TEDS short", 0x4830, 1, 6, getCur, 1, 0x85, 0, 0xa1, 64, 0, false },
        { "TEDS set", 0x4830, 1, 6, setCur, 1, 0x85, 0, 0xa1, 128, 0, false },
        { "TEDS beyond inputs", 0x4830, 1, 0, getCur, 1, 0x85, 4, 0xa1, 128, 0, false },
        { "calibration get", 0x4830, 1, 6, getCur, 1, 0x89, 0x7f, 0xa1, 32, 0, true },
        { "calibration wrong channel", 0x4830, 1, 6, getCur, 1, 0x89, 0, 0xa1, 32, 0, false },
        { "calibration 31 bytes", 0x4830, 1, 6, getCur, 1, 0x89, 0x7f, 0xa1, 31, 0, false },
        { "calibration get at 0x6f", 0x6f, 1, 0, getCur, 1, 0x89, 0x7f, 0xa1, 32, 0, false },
        { "calibration get at 0x70", 0x70, 1, 0, getCur, 1, 0x89, 0x7f, 0xa1, 32, 0, true },
        { "calibration set at 0x2fff", 0x2fff, 1, 0, setCur, 1, 0x89, 0x7f, 0xa1, 32, 0, false },
        { "calibration set at 0x3000", 0x3000, 1, 0, setCur, 1, 0x89, 0x7f, 0xa1, 32, 0, true },
        { "module status at 0x6f", 0x6f, 1, 0, getCur, 1, 0x81, 0, 0xa1, 1, 0, true },
        { "module status at 0x70", 0x70, 1, 0, getCur, 1, 0x81, 0, 0xa1, 1, 0, false },
        { "module types at 0x6f", 0x6f, 1, 0, getCur, 1, 0x8a, 0, 0xa1, 1, 0, false },
        { "module types at 0x70", 0x70, 1, 0, getCur, 1, 0x8a, 0, 0xa1, 1, 0, true },
        { "module types set", 0x4830, 1, 6, setCur, 1, 0x8a, 0, 0xa1, 1, 0x11, false },
        { "clock source at 0x2fff", 0x2fff, 1, 6, getCur, 1, 0x8b, 0, 0xa1, 1, 0, false },
        { "clock source at 0x3000", 0x3000, 1, 6, getCur, 1, 0x8b, 0, 0xa1, 1, 0, true },
        { "clock source set", 0x4830, 1, 6, setCur, 1, 0x8b, 0, 0xa1, 1, 2, true },
        { "clock source channel 1", 0x4830, 1, 6, getCur, 1, 0x8b, 1, 0xa1, 1, 0, false },
        { "lock status at 0x3808", 0x3808, 1, 6, getCur, 1, 0x8d, 0, 0xa1, 1, 0, false },
        { "lock status at 0x3809", 0x3809, 1, 6, getCur, 1, 0x8d, 0, 0xa1, 1, 0, true },
        { "lock status set", 0x4830, 1, 6, setCur, 1, 0x8d, 0, 0xa1, 1, 1, false },
        { "headphone monitor slot 1", 0x4830, 1, 9, setCur, 1, 0x8f, 1, 0xa1, 1, 1, true },
        { "headphone monitor slot 2", 0x4830, 1, 9, getCur, 1, 0x8f, 2, 0xa1, 1, 0, false },
        { "output limit at 0x481f", 0x481f, 1, 6, getCur, 1, 0x90, 0, 0xa1, 4, 0, false },
        { "output limit at 0x4820", 0x4820, 1, 6, getCur, 1, 0x90, 0, 0xa1, 4, 0, true },
        { "output limit set", 0x4830, 1, 6, setCur, 1, 0x90, 1, 0xa1, 4, 0x10, true },
        { "output limit two bytes", 0x4830, 1, 6, getCur, 1, 0x90, 0, 0xa1, 2, 0, false },
        { "output limit beyond outputs", 0x4830, 1, 6, getCur, 1, 0x90, 12, 0xa1, 4, 0, false },
        { "actual types at 0x481f", 0x481f, 1, 6, getCur, 1, 0x91, 0, 0xa1, 1, 0, false },
        { "actual types at 0x4820", 0x4820, 1, 6, getCur, 1, 0x91, 0, 0xa1, 1, 0, true },
        { "output peaks", 0x4830, 1, 6, getCur, 1, 0xa0, 0, 0xa1, 48, 0, true },
        { "output peaks one short", 0x4830, 1, 6, getCur, 1, 0xa0, 0, 0xa1, 44, 0, false },
        { "input peaks", 0x4830, 1, 6, getCur, 1, 0xa1, 0, 0xa1, 56, 0, true },
        { "input peaks channel 1", 0x4830, 1, 6, getCur, 1, 0xa1, 1, 0xa1, 56, 0, false },
        { "peaks of an old unit", 0x50, 1, 0, getCur, 1, 0xa1, 0, 0xa1, 16, 0, true },
        { "output mean squares", 0x4830, 1, 6, getCur, 1, 0xa2, 0, 0xa1, 96, 0, true },
        { "input mean squares", 0x4830, 1, 6, getCur, 1, 0xa3, 0, 0xa1, 112, 0, true },
        { "mean squares at 0x481f", 0x481f, 1, 6, getCur, 1, 0xa3, 0, 0xa1, 112, 0, false },
        { "mean squares as peaks", 0x4830, 1, 6, getCur, 1, 0xa3, 0, 0xa1, 56, 0, false },
        { "sector buffer last piece", 0x4830, 1, 6, setCur, 1, 0x12, 63, 0xa1, 64, 0xab, true },
        { "sector buffer piece 64", 0x4830, 1, 6, setCur, 1, 0x12, 64, 0xa1, 64, 0xab, false },
        { "sector buffer get", 0x4830, 1, 6, getCur, 1, 0x12, 0, 0xa1, 64, 0, false },
        { "sector address aligned", 0x4830, 1, 6, setCur, 1, 0x13, 0, 0xa1, 4, 0, true },
        { "sector address beyond the flash", 0x4830, 1, 6, setCur, 1, 0x13, 0, 0xa1, 4, 0x10, false },
        { "unknown selector", 0x4830, 1, 6, getCur, 1, 0x86, 0, 0xa1, 1, 0, false },
        { "unknown entity", 0x4830, 1, 6, getCur, 1, 0x82, 0, 0xa2, 1, 0, false },
        { "interface 1", 0x4830, 1, 6, getCur, 1, 0x82, 0, 0xa101, 1, 0, false },
        { "request other than CUR", 0x4830, 1, 6, getCur, 0x81, 0x82, 0, 0xa1, 1, 0, false },
        { "device recipient", 0x4830, 1, 6, 0x80, 1, 0x82, 0, 0xa1, 1, 0, false },
        { "module reset slot 0", 0x4830, 1, 6, setCur, 1, 0x01, 0, 0xa4, 1, 0, true },
        { "module reset slot 1", 0x4830, 1, 6, setCur, 1, 0x81, 0, 0xa4, 1, 0, true },
        { "module reset value 1", 0x4830, 1, 6, setCur, 1, 0x81, 0, 0xa4, 1, 1, false },
        { "module reset empty slot", 0x4830, 1, 0, setCur, 1, 0x81, 0, 0xa4, 1, 0, false },
        { "module register get", 0x4830, 1, 6, getCur, 1, 0x83, 0xd0, 0xa4, 2, 0, true },
        { "module register set", 0x4830, 1, 6, setCur, 1, 0x83, 0x01, 0xa4, 2, 7, true },
        { "module register one byte", 0x4830, 1, 6, getCur, 1, 0x83, 0xd0, 0xa4, 1, 0, false },
        { "module register empty slot", 0x4830, 1, 0, getCur, 1, 0x83, 0, 0xa4, 2, 0, false },
        { "module register empty slot 0", 0x4830, 0, 6, getCur, 1, 0x03, 0, 0xa4, 2, 0, false },
        { "module flash address", 0x4830, 1, 7, setCur, 1, 0x04, 0, 0xa4, 3, 0, true },
        { "module flash address with slot bit", 0x4830, 1, 7, setCur, 1, 0x84, 0, 0xa4, 3, 0, false },
        { "module flash data 32", 0x4830, 1, 7, setCur, 1, 0x85, 32, 0xa4, 32, 0x55, true },
        { "module flash data 33", 0x4830, 1, 7, setCur, 1, 0x85, 33, 0xa4, 33, 0x55, false },
        { "module flash data count differs", 0x4830, 1, 7, getCur, 1, 0x85, 16, 0xa4, 32, 0, false },
        { "module flash read", 0x4830, 1, 7, getCur, 1, 0x85, 6, 0xa4, 6, 0, true },
        { "module flash erase value 0", 0x4830, 1, 7, setCur, 1, 0x86, 0, 0xa4, 2, 0, false },
        { "switch to upgrade wrong interface", 0x4830, 1, 6, setCur, 0xf2, 0, 0, 0, 0, 0, false },
        { "restart outside upgrade mode", 0x4830, 1, 6, setCur, 0xf3, 0, 0, 0, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        // A new unit for each row, so that a value set by one case cannot decide the answer to
        // another.
        auto unit = makeUnit (c.slot0, c.slot1, c.firmware);
        std::vector<juce::uint8> data ((size_t) c.length, c.fill);
        const auto wValue = value (c.selector, c.channel);
        // An entity above 0xff is a whole wIndex, interface number included.
        const auto wIndex = c.entity > 0xff ? (juce::uint16) c.entity : entity (c.entity);
        const auto result = unit->handleRequest ({ c.type, c.request, wValue, wIndex, (juce::uint16) c.length }, data.data());

        if (c.answers)
            EXPECT_EQ (result, c.length) << c.name;
        else
            EXPECT_EQ (result, SimulatedUnit::stall) << c.name;
    }
}

// Apart from the table because that fills a request with one repeated byte: the value 1 travels as
// the bytes 1, 0, which no single fill can produce.
TEST (SimulatedUnit, ModuleEraseTakesTheValueOne)
{
    auto unit = makeUnit (1, 7);
    EXPECT_EQ (set (*unit, 0x86, 0, { 1, 0 }, 0xa4), 2);
}

TEST (SimulatedUnit, UnitInFirmwareUpgradeModeAnswersNoControl)
{
    auto unit = makeUnit (1, 6);
    // A single configuration is what puts the unit into upgrade mode. The two selectors below are
    // answered in normal mode at the same firmware, so the stall comes from the mode.
    unit->setNumConfigurations (1);
    std::vector<juce::uint8> data (1);

    EXPECT_EQ (get (*unit, 0x8a, 0, data), SimulatedUnit::stall);
    EXPECT_EQ (get (*unit, 0x82, 0, data), SimulatedUnit::stall);
    EXPECT_EQ (unit->getInterfaceClasses(), juce::Array<juce::uint8> ({ 0xfe }));
}

TEST (SimulatedUnit, SwitchRequestOnTheUpgradeInterfaceEntersUpgradeMode)
{
    auto unit = makeUnit (1, 6);
    const auto dfuInterface = (juce::uint16) unit->getInterfaceClasses().indexOf (0xfe);
    ASSERT_GE (dfuInterface, 1);

    // The index carries the number of the interface with class 0xfe; the table shows the same
    // request stalling on interface 0. There is no data, so 0 is the result of success and the
    // pointer may be null.
    EXPECT_EQ (unit->handleRequest ({ setCur, 0xf2, 0, dfuInterface, 0 }, nullptr), 0);
    EXPECT_TRUE (unit->isInFirmwareUpgradeMode());
}

//==============================================================================
TEST (SimulatedUnit, ControlsKeepWhatWasSet)
{
    auto unit = makeUnit (1, 9);
    std::vector<juce::uint8> one (1), four (4);

    ASSERT_EQ (set (*unit, 0x82, 5, { 42 }), 1);
    EXPECT_EQ (unit->getMicGain (5), 42);
    ASSERT_EQ (get (*unit, 0x82, 5, one), 1);
    EXPECT_EQ (one[0], 42);

    // Limits are little-endian: the bytes 1, 2, 3, 0 read as 0x030201. The read that follows asks
    // for output 2, which has not been set, and gets 0x7fffff, the largest signed 24-bit value.
    ASSERT_EQ (set (*unit, 0x90, 3, { 0x01, 0x02, 0x03, 0x00 }), 4);
    EXPECT_EQ (unit->getOutputLimit (3), 0x030201);
    ASSERT_EQ (get (*unit, 0x90, 2, four), 4);
    EXPECT_EQ (four, (std::vector<juce::uint8> { 0xff, 0xff, 0x7f, 0x00 })) << "a fresh output starts at full scale";

    ASSERT_EQ (set (*unit, 0x8f, 1, { 1 }), 1);
    EXPECT_EQ (unit->getHeadphoneMonitor (1), 1);

    // Set from the test's side, since a host's request to set the lock status stalls.
    unit->setLockStatus (0);
    ASSERT_EQ (get (*unit, 0x8d, 0, one), 1);
    EXPECT_EQ (one[0], 0);
}

// One byte carries both slots, slot 0 in the low four bits and slot 1 in the high ones: 9 and 5
// give 0x59. The third argument of setModule() is the actual type, which has its own selector: 9
// and 11 give 0xb9.
TEST (SimulatedUnit, ModuleCodesTravelAsNibbles)
{
    auto unit = makeUnit (9, 5);
    unit->setModule (0, 9, 9);
    unit->setModule (1, 5, 11);
    std::vector<juce::uint8> one (1);

    ASSERT_EQ (get (*unit, 0x8a, 0, one), 1);
    EXPECT_EQ (one[0], 0x59);
    ASSERT_EQ (get (*unit, 0x91, 0, one), 1);
    EXPECT_EQ (one[0], 0xb9);
}

// A set bit stands for an empty slot, bit 0 for slot 0 and bit 1 for slot 1. The firmware is 0x6f
// because this selector stalls from 0x70 on.
TEST (SimulatedUnit, ModuleStatusMarksEmptySlots)
{
    struct Case
    {
        juce::uint8 slot0, slot1, status;
    };

    for (auto c : { Case { 1, 0, 0x01 }, Case { 0, 1, 0x02 }, Case { 1, 1, 0x00 }, Case { 0, 0, 0x03 } })
    {
        auto unit = makeUnit (c.slot0, c.slot1, 0x6f);
        std::vector<juce::uint8> one (1);
        ASSERT_EQ (get (*unit, 0x81, 0, one), 1);
        EXPECT_EQ (one[0], c.status) << (int) c.slot0 << "/" << (int) c.slot1;
    }
}

// An input without a data sheet still answers with the full 128 bytes, all 0xff, and does not
// stall. The buffer is used again for input 1, so its sheet has to replace those bytes.
TEST (SimulatedUnit, InputWithoutDataSheetReadsAllOnes)
{
    auto unit = makeUnit (1, 0);
    unit->setTeds (1, SimulatedUnit::makeMicrophoneTeds());
    std::vector<juce::uint8> block (128);

    ASSERT_EQ (get (*unit, 0x85, 0, block), 128);
    EXPECT_EQ (block, std::vector<juce::uint8> (128, 0xff));

    ASSERT_EQ (get (*unit, 0x85, 1, block), 128);
    const auto expected = SimulatedUnit::makeMicrophoneTeds();
    EXPECT_EQ (0, std::memcmp (block.data(), expected.getData(), 128));
}

TEST (SimulatedUnit, RegistersAreStoresPerSlotAndAddress)
{
    // Modules with no register behaviour of their own: the plain stores show.
    auto unit = makeUnit (1, 4);
    // Selectors 0x03 and 0x83 differ in the top bit, which is the slot, and the channel byte is
    // the register address. Using address 5 in both slots shows that the stores are separate. The
    // bytes 0x34, 0x12 are the value 0x1234.
    ASSERT_EQ (set (*unit, 0x03, 0x05, { 0x34, 0x12 }, 0xa4), 2);
    ASSERT_EQ (set (*unit, 0x83, 0x05, { 0x78, 0x56 }, 0xa4), 2);

    EXPECT_EQ (unit->getModuleRegister (0, 5), 0x1234);
    EXPECT_EQ (unit->getModuleRegister (1, 5), 0x5678);

    std::vector<juce::uint8> two (2);
    ASSERT_EQ (get (*unit, 0x83, 0x05, two, 0xa4), 2);
    EXPECT_EQ (two, (std::vector<juce::uint8> { 0x78, 0x56 }));
}

TEST (SimulatedUnit, ModuleFlashKeepsWrittenPieces)
{
    auto unit = makeUnit (1, 7);
    // The address is three bytes, lowest first, here 0x2020, and is sent without the slot bit. The
    // write after it uses selector 0x85 for slot 1 and gives its length, 3, in the channel byte.
    ASSERT_EQ (set (*unit, 0x04, 0, { 0x20, 0x20, 0x00 }, 0xa4), 3);
    ASSERT_EQ (set (*unit, 0x85, 3, { 1, 2, 3 }, 0xa4), 3);

    std::vector<juce::uint8> piece (4);
    // Reads from the same address without sending it again, so the write must not have moved it
    // on. The fourth byte was not written and still has the erased value 0xff.
    ASSERT_EQ (get (*unit, 0x85, 4, piece, 0xa4), 4);
    EXPECT_EQ (piece, (std::vector<juce::uint8> { 1, 2, 3, 0xff }));

    // Moves the address on by one before the erase, so that the 1 at 0x2020 stays and shows where
    // the erased range begins.
    ASSERT_EQ (set (*unit, 0x04, 0, { 0x21, 0x20, 0x00 }, 0xa4), 3);
    ASSERT_EQ (set (*unit, 0x86, 0, { 1, 0 }, 0xa4), 2);
    const auto flash = unit->readModuleFlash (1, 0x2020, 3);
    EXPECT_EQ (std::vector<juce::uint8> (flash.begin(), flash.end()), (std::vector<juce::uint8> { 1, 0xff, 0xff })) << "erased from the address on";
}

TEST (SimulatedUnit, SectorAddressCommitsTheSectorBuffer)
{
    auto unit = makeUnit (1, 6);

    // 64 pieces of 64 bytes make a sector of 4096 bytes. Each piece is filled with its own number,
    // so a byte read later tells which piece it came from.
    for (int piece = 0; piece < 64; ++piece)
        ASSERT_EQ (set (*unit, 0x12, piece, std::vector<juce::uint8> (64, (juce::uint8) piece)), 64);

    // The bytes form the address 0x30000, lowest first. Sending it is what moves the buffer into
    // the flash; the pieces before it filled the buffer only.
    ASSERT_EQ (set (*unit, 0x13, 0, { 0x00, 0x00, 0x03, 0x00 }), 4);
    const auto sector = unit->readExtendedFlash (0x30000 + 64 * 5, 2);
    EXPECT_EQ ((juce::uint8) sector[0], 5);
    // 0x31000 is the first byte after the sector and must still be erased.
    EXPECT_EQ ((juce::uint8) unit->readExtendedFlash (0x31000, 1)[0], 0xff);
}

//==============================================================================
TEST (SimulatedUnit, MetersMoveAndTravelInTheirFormats)
{
    auto unit = makeUnit (1, 0); // 4 inputs, 2 outputs
    std::vector<juce::uint8> peaks (16), squares (32);

    // The first argument picks inputs when false. Full scale is 2^31 for a peak, so half is 2^30.
    // A sine at half scale has the mean square 0.5 * 0.5 / 2, or 0.125, and that part of 2^63 is
    // 2^60. Input 1 lies at byte 4 of the peaks and byte 8 of the squares.
    unit->setMeterLevel (false, 1, 0.5);
    ASSERT_EQ (get (*unit, 0xa1, 0, peaks), 16);
    ASSERT_EQ (get (*unit, 0xa3, 0, squares), 32);

    EXPECT_EQ ((juce::int32) juce::ByteOrder::littleEndianInt (peaks.data() + 4), 1 << 30);
    EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt64 (squares.data() + 8), (juce::int64) 1 << 60) << "a sine at half scale";

    // Input 0 has no fixed level, so its reading follows the meter time. The test sets the time
    // itself and need not wait for the meter to move.
    unit->setMeterTime (1.0);
    ASSERT_EQ (get (*unit, 0xa1, 0, peaks), 16);
    const auto early = (juce::int32) juce::ByteOrder::littleEndianInt (peaks.data());
    unit->setMeterTime (2.0);
    ASSERT_EQ (get (*unit, 0xa1, 0, peaks), 16);
    const auto later = (juce::int32) juce::ByteOrder::littleEndianInt (peaks.data());

    EXPECT_NE (early, later);
    EXPECT_GT (early, 0);
    EXPECT_GT (later, 0);

    // Beyond full scale the readings stop at the largest value they can carry.
    unit->setMeterLevel (false, 2, 1.5);
    ASSERT_EQ (get (*unit, 0xa1, 0, peaks), 16);
    ASSERT_EQ (get (*unit, 0xa3, 0, squares), 32);
    EXPECT_EQ ((juce::int32) juce::ByteOrder::littleEndianInt (peaks.data() + 8), std::numeric_limits<juce::int32>::max());
    // The mean square of such a sine would be 1.125 times full scale. Without a limit it would not
    // fit into a signed 64-bit number, so a large positive reading shows that it was held.
    EXPECT_GT ((juce::int64) juce::ByteOrder::littleEndianInt64 (squares.data() + 16), (juce::int64) 1 << 62);
}

//==============================================================================
TEST (SimulatedUnit, CustomNameIsSealedIntoTheBlock)
{
    auto unit = makeUnit (1, 6);
    unit->setCustomName ("Bench unit with a long name");

    // The stored name ends after 15 characters; a longer one is cut and not refused.
    EXPECT_EQ (unit->getCustomName(), "Bench unit with");
    const auto block = unit->getCalibrationBlock();
    // The block is 32 bytes: seven words and then, at byte 28, the checksum over them. Copying
    // into an array of words avoids reading the bytes through a misaligned pointer.
    juce::uint32 words[8];
    std::memcpy (words, block.getData(), 32);
    EXPECT_EQ (computeFlashChecksum (words, 7), juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 28));
}

//==============================================================================
TEST (SimulatedUnit, DescriptionSurvivesXml)
{
    auto unit = makeUnit (4, 9, 0x3809);
    unit->setLocationId (0x14a00000);
    unit->setMicGain (6, 12);
    unit->setOutputLimit (3, -1);
    unit->setTeds (0, SimulatedUnit::makeMicrophoneTeds (77));
    unit->setModuleRegister (1, 0xd0, 5);
    unit->setCustomName ("Lab");
    unit->setClockSource (2);

    juce::String error;
    auto copy = SimulatedUnit::fromXml (unit->toXml(), error);
    ASSERT_NE (copy, nullptr) << error;
    // Equal texts show that reading loses nothing that was written. A value left out by toXml()
    // would be missing from both texts, so some are also compared with what was set.
    EXPECT_EQ (copy->toXml(), unit->toXml());
    EXPECT_EQ (copy->getLocationId(), 0x14a00000u);
    EXPECT_EQ (copy->getOutputLimit (3), -1);
    EXPECT_EQ (copy->getCustomName(), "Lab");
}

TEST (SimulatedUnit, BadDescriptionsAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        const char* xml;
    };

    // Several cases lie just past a limit: 0x10000 after 16 bits, slot 2 after two slots, code 16
    // after a nibble, and channel 4 after the four inputs of module 1. Only the presence of a
    // message is checked.
    const Case cases[] = {
        { "not XML", "firmware 0x4830" },
        { "other root", "<Unit/>" },
        { "firmware too large", "<SimulatedUnit firmwareVersion='0x10000'/>" },
        { "firmware not a number", "<SimulatedUnit firmwareVersion='fast'/>" },
        { "three configurations", "<SimulatedUnit configurations='3'/>" },
        { "slot 2", "<SimulatedUnit><Module slot='2' code='1'/></SimulatedUnit>" },
        { "code 16", "<SimulatedUnit><Module slot='0' code='16'/></SimulatedUnit>" },
        { "input of no module", "<SimulatedUnit><Module slot='0' code='1'/><Input channel='4' micGain='1'/></SimulatedUnit>" },
        { "short data sheet", "<SimulatedUnit><Module slot='0' code='1'/><Input channel='0'><TEDS>ffff</TEDS></Input></SimulatedUnit>" },
        { "data sheet not hex", "<SimulatedUnit><Module slot='0' code='1'/><Input channel='0'><TEDS>zz</TEDS></Input></SimulatedUnit>" },
        { "short calibration block", "<SimulatedUnit><CalibrationBlock>00</CalibrationBlock></SimulatedUnit>" },
        { "register without value", "<SimulatedUnit><Module slot='0' code='6'><Register address='1'/></Module></SimulatedUnit>" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (SimulatedUnit::fromXml (c.xml, error), nullptr) << c.name;
        EXPECT_TRUE (error.isNotEmpty()) << c.name;
    }
}

//==============================================================================
namespace
{
int upgradeRequest (SimulatedUnit& unit, juce::uint8 request, juce::uint16 wValue, std::vector<juce::uint8> data = {}, juce::uint16 wIndex = 0)
{
    // The direction is to the unit for every request sent here, the status request included. For a
    // download, wValue is the block number.
    return unit.handleRequest ({ setCur, request, wValue, wIndex, (juce::uint16) data.size() }, data.data());
}

// Goes through the real switch request and not through setNumConfigurations(), so that the loader
// starts in the state a host would leave it in.
SimulatedUnit::Ptr makeUnitInUpgradeMode()
{
    auto unit = makeUnit (1, 6, 0x4820);
    const auto dfuInterface = (juce::uint16) unit->getInterfaceClasses().indexOf (0xfe);
    EXPECT_EQ (unit->handleRequest ({ setCur, 0xf2, 0, dfuInterface, 0 }, nullptr), 0);
    return unit;
}
} // namespace

TEST (SimulatedUnit, LoaderTakesADownloadAndRestartsWithIt)
{
    // The version after the restart: the one the test gives, or the one the program's
    // built-in unit image brings (it names itself at its start), or the old one.
    std::vector<juce::uint8> counting (100);

    // Each byte differs from the others, so a block that was lost, repeated or put in the wrong
    // place would show in the final comparison.
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = (juce::uint8) i;

    // The marker replaces the first bytes and the length stays 100, so both images are sent in the
    // same blocks.
    auto builtIn = counting;
    const juce::String name = juce::String (BuiltInFirmware::placeholderMarker) + " (unit)";
    std::memcpy (builtIn.data(), name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8());

    // An empty upgradeVersion leaves the decision to the image; if that does not name itself, the
    // unit keeps its 0x4820. The image is held by reference, so the vectors must outlive the
    // table.
    struct Case
    {
        const char* name;
        const std::vector<juce::uint8>& image;
        std::optional<juce::uint16> upgradeVersion;
        juce::uint16 after;
    };

    const Case cases[] = {
        { "the version the test gives", counting, 0x4830, 0x4830 },
        { "the built-in unit image", builtIn, std::nullopt, BuiltInFirmware::unitVersion },
        { "an image that says nothing", counting, std::nullopt, 0x4820 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto unit = makeUnitInUpgradeMode();
        unit->setFirmwareVersion (0x4820);
        unit->setUpgradeFirmwareVersion (c.upgradeVersion);
        const auto& image = c.image;

        const std::vector<juce::uint8> status (6, 0);
        // The 100 bytes go out as block 0 with 64 and block 1 with the remaining 36, each followed
        // by a status request of six bytes.
        EXPECT_EQ (upgradeRequest (*unit, 0x01, 0, { image.begin(), image.begin() + 64 }), 64);
        EXPECT_EQ (upgradeRequest (*unit, 0x03, 0, status), 6);
        EXPECT_EQ (upgradeRequest (*unit, 0x01, 1, { image.begin() + 64, image.end() }), 36);
        EXPECT_EQ (upgradeRequest (*unit, 0x03, 0, status), 6);
        // A download without data marks the end of the image, and its block number is 0 again. The
        // new version is looked for only after the restart request 0xf3.
        EXPECT_EQ (upgradeRequest (*unit, 0x01, 0), 0) << "the closing download";
        EXPECT_EQ (upgradeRequest (*unit, 0x03, 0, status), 6);
        EXPECT_EQ (upgradeRequest (*unit, 0xf3, 0), 0);

        EXPECT_FALSE (unit->isInFirmwareUpgradeMode());
        EXPECT_EQ (unit->getFirmwareVersion(), c.after);
        EXPECT_EQ (unit->getLastFirmwareDownload(), juce::MemoryBlock (image.data(), image.size()));
    }
}

TEST (SimulatedUnit, LoaderRevertsToTheFactoryFirmware)
{
    auto unit = makeUnitInUpgradeMode();
    unit->setFactoryFirmwareVersion (0x3100);

    // Request 0xf1 picks the factory firmware without a download; the version is checked after the
    // restart that follows.
    EXPECT_EQ (upgradeRequest (*unit, 0xf1, 0), 0);
    EXPECT_EQ (upgradeRequest (*unit, 0xf3, 0), 0);
    EXPECT_EQ (unit->getFirmwareVersion(), 0x3100);
    EXPECT_FALSE (unit->isInFirmwareUpgradeMode());
}

TEST (SimulatedUnit, LoaderRefusesMalformedRequests)
{
    struct Case
    {
        const char* name;
        juce::uint8 request;
        juce::uint16 value, index;
        int length;
    };

    // Each row breaks one rule: blocks count from 0, hold at most 64 bytes and go to interface 0,
    // a closing download has number 0, a status has six bytes, and a restart carries no data.
    const Case cases[] = {
        { "first block numbered 1", 0x01, 1, 0, 64 },
        { "block of 65 bytes", 0x01, 0, 0, 65 },
        { "block to interface 1", 0x01, 0, 1, 64 },
        { "closing download with a block number", 0x01, 3, 0, 0 },
        { "status of five bytes", 0x03, 0, 0, 5 },
        { "restart with data", 0xf3, 0, 0, 1 },
        { "switch again", 0xf2, 0, 0, 0 },
        { "unknown request", 0x05, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        // Starts each case in a fresh loader, so that no block accepted or refused earlier affects
        // the next request.
        auto unit = makeUnitInUpgradeMode();
        EXPECT_EQ (upgradeRequest (*unit, c.request, c.value, std::vector<juce::uint8> ((size_t) c.length), c.index), SimulatedUnit::stall) << c.name;
    }

    // Sent directly because upgradeRequest() cannot read: here the type is 0xa1, from the unit to
    // the host. The length of six is right, so the direction is what makes it stall.
    auto unit = makeUnitInUpgradeMode();
    std::vector<juce::uint8> status (6);
    EXPECT_EQ (unit->handleRequest ({ 0xa1, 0x03, 0, 0, 6 }, status.data()), SimulatedUnit::stall) << "status is never read back";
}

TEST (SimulatedUnit, NewUnitsSitAtDifferentLocations)
{
    // Both objects exist at the same time and neither is given a location, so the ids must differ
    // from the start. The top byte of an id is the bus number.
    SimulatedUnit::Ptr first = new SimulatedUnit(), second = new SimulatedUnit();
    EXPECT_NE (first->getLocationId(), second->getLocationId());
    EXPECT_EQ (first->getLocationId() >> 24, 1u) << "bus 1";
}
