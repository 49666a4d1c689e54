// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"
#include "tests/support/TedsBits.h"

#include <gtest/gtest.h>

#include <thread>

using vorn::test::TedsBits;

namespace
{
// The order is the stream order, so index i names child i of the decoded tree as well as entry i
// of a case's expected values. The tests compare both Property and Description with these names.
const char* const basicNames[] = { "Manufacturer ID", "Model number", "Version letter", "Version number", "Serial number" };

// Uses EXPECT, not ASSERT, because gtest's fatal assertions can only return from void functions.
// After a failed decode the caller still gets the tree and goes on to its own checks. The tree is
// a reference-counted handle, so it stays usable once the local TEDS object is gone.
juce::ValueTree decode (const juce::MemoryBlock& block)
{
    TEDS teds (block);
    juce::ValueTree tree;
    const auto result = teds.createTree (tree);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return tree;
}

// Puts the given values at the start of a zero-filled block. The list must not be longer than
// size, since indexing a MemoryBlock is not range-checked. The cast to char keeps the bit pattern,
// so 0xbc is stored as that byte even where char is signed.
juce::MemoryBlock bytes (std::initializer_list<int> first, size_t size = 128)
{
    juce::MemoryBlock block (size, true);
    int i = 0;

    for (auto b : first)
        block[i++] = (char) b;

    return block;
}
} // namespace

TEST (TEDSReader, IdentifiersCarryTheirOwnText)
{
    // The tree's names are also the keys of the library's JSON text, which other
    // programs read.
    using Ids = TEDS::Identifiers;
    const std::pair<const juce::Identifier Ids::*, const char*> cases[] = {
        { &Ids::TEDS, "TEDS" },
        { &Ids::BasicTEDS, "BasicTEDS" },
        { &Ids::Field, "Field" },
        { &Ids::Fields, "Fields" },
        { &Ids::Property, "Property" },
        { &Ids::Properties, "Properties" },
        { &Ids::Description, "Description" },
        { &Ids::BitLength, "BitLength" },
        { &Ids::FieldType, "FieldType" },
        { &Ids::FieldValue, "FieldValue" },
        { &Ids::Value, "Value" },
        { &Ids::FriendlyValue, "FriendlyValue" },
        { &Ids::InverseFriendlyValue, "InverseFriendlyValue" },
        { &Ids::Transducer, "Transducer" },
        { &Ids::Transducers, "Transducers" },
        { &Ids::TransducerName, "TransducerName" },
        { &Ids::StartValue, "StartValue" },
        { &Ids::TolerancePercent, "TolerancePercent" },
        { &Ids::Units, "Units" },
        { &Ids::InverseUnits, "InverseUnits" },
        { &Ids::Enumeration, "Enumeration" },
        { &Ids::SelectCase, "SelectCase" },
        { &Ids::SelectedCaseValues, "SelectedCaseValues" },
        { &Ids::Step, "Step" },
    };

    // One instance for the whole program, whichever thread asks.
    const auto& id = TEDS::ids();
    const TEDS::Identifiers* askedOnAnotherThread = nullptr;
    std::thread ([&askedOnAnotherThread]
                 { askedOnAnotherThread = &TEDS::ids(); })
        .join();
    EXPECT_EQ (askedOnAnotherThread, &id);

    for (const auto& [member, text] : cases)
        EXPECT_EQ ((id.*member).toString(), juce::String (text));

    EXPECT_EQ (juce::String (TEDS::chr5Values), " ABCDEFGHIJKLMNOPQRSTUVWXYZ,./_@");
}

TEST (TEDSReader, BasicTEDSTreeHasTheFiveFieldsInStreamOrder)
{
    const auto tree = decode (bytes ({}));
    const auto& id = TEDS::ids();

    ASSERT_TRUE (tree.hasType (id.TEDS));
    // Five basic fields plus the Transducers node, which is there even when it has no children.
    ASSERT_EQ (tree.getNumChildren(), 6);

    for (int i = 0; i < 5; ++i)
    {
        const auto node = tree.getChild (i);
        EXPECT_TRUE (node.hasType (id.FieldValue));
        EXPECT_EQ (node[id.Property].toString(), basicNames[i]);
        EXPECT_EQ (node[id.Description].toString(), basicNames[i]);
        EXPECT_FALSE (node.hasProperty (id.Units));
    }

    // An all-zero block is a valid, empty data sheet.
    EXPECT_EQ (tree.getChild (0)[id.FriendlyValue], juce::var (0));
    // Checked apart from the value because juce::var's == also accepts other types that convert to
    // an equal value, so a double 0 would pass the line above.
    EXPECT_TRUE (tree.getChild (0)[id.FriendlyValue].isInt());
    EXPECT_EQ (tree.getChild (2)[id.FriendlyValue].toString(), " ");
    EXPECT_TRUE (tree.getChild (5).hasType (id.Transducers));
    EXPECT_EQ (tree.getChild (5).getNumChildren(), 0);
}

// The fields lie back to back, least significant bit first: manufacturer in bits 0 to 13, model 14
// to 28, letter 29 to 33, version 34 to 39, serial 40 to 63. Setting a single bit at either side
// of a boundary shows a width that is off by one, because the value turns up in the neighbouring
// field.
TEST (TEDSReader, BitOrderAndFieldBoundaries)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        juce::int64 expected[5]; // raw values of the five fields
    };

    // Sets one bit of the block and leaves the rest zero. Bit 28 is bit 4 of byte 3; it is 14
    // places above the model number's first bit, so that field must read 1 << 14 = 16384.
    const auto single = [] (int bit)
    {
        juce::MemoryBlock block (128, true);
        block[bit / 8] = (char) (1 << (bit % 8));
        return block;
    };

    const Case cases[] = {
        { "first byte 0x01", bytes ({ 0x01 }), { 1, 0, 0, 0, 0 } },
        { "bytes 00 40: bit 14 starts the model number", bytes ({ 0x00, 0x40 }), { 0, 1, 0, 0, 0 } },
        { "bit 13 is the top of the manufacturer id", single (13), { 8192, 0, 0, 0, 0 } },
        { "bit 28 is the top of the model number", single (28), { 0, 16384, 0, 0, 0 } },
        { "bit 29 starts the version letter", single (29), { 0, 0, 1, 0, 0 } },
        { "bit 33 is the top of the version letter", single (33), { 0, 0, 16, 0, 0 } },
        { "bit 34 starts the version number", single (34), { 0, 0, 0, 1, 0 } },
        { "bit 40 starts the serial number", single (40), { 0, 0, 0, 0, 1 } },
        { "bit 63 is the top of the serial number", single (63), { 0, 0, 0, 0, 1 << 23 } },
        { "every field at its largest",
          TedsBits().put (16383, 14).put (32767, 15).put (31, 5).put (63, 6).put (0xFFFFFF, 24).data(),
          { 16383, 32767, 31, 63, 0xFFFFFF } },
        { "distinct values",
          TedsBits().put (1234, 14).put (4321, 15).put (22, 5).put (7, 6).put (987654, 24).data(),
          { 1234, 4321, 22, 7, 987654 } },
    };

    const auto& id = TEDS::ids();

    for (const auto& c : cases)
    {
        const auto tree = decode (c.block);

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ ((juce::int64) tree.getChild (i)[id.FieldValue], c.expected[i]) << c.name << ", " << basicNames[i];
    }
}

TEST (TEDSReader, VersionLetterIsChr5)
{
    struct Case
    {
        int code;
        const char* text;
    };

    // Samples both ends of the letters and every punctuation code. Codes 30 and 31 are the
    // underscore and then the @.
    const Case cases[] = { { 0, " " }, { 1, "A" }, { 26, "Z" }, { 27, "," }, { 28, "." }, { 29, "/" }, { 30, "_" }, { 31, "@" } };

    for (const auto& c : cases)
    {
        // Skipping 29 bits passes the manufacturer and model fields, so the code fills exactly the
        // version letter, child 2 of the tree.
        const auto tree = decode (TedsBits().skip (29).put ((juce::uint64) c.code, 5).data());
        EXPECT_EQ (tree.getChild (2)[TEDS::ids().FriendlyValue].toString(), c.text) << "code " << c.code;
    }
}

TEST (TEDSReader, DeviceCheckRejectsOnlyAllOnes)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool detected;
    };

    // The block is created without initialisation, so its content is defined only after the fill.
    auto allOnes = [] (size_t size)
    {
        juce::MemoryBlock block (size);
        block.fillWith (0xff);
        return block;
    };

    // Clears one bit of an all-ones block. For bit 500 that is bit 4 of byte 62, which becomes
    // 0xEF. One such bit anywhere, even in the last byte, must be enough for the block to be
    // accepted.
    auto oneZeroBit = [&] (int bit)
    {
        auto block = allOnes (128);
        block[bit / 8] = (char) (0xff & ~(1 << (bit % 8)));
        return block;
    };

    // An empty block holds no zero bit either, so it is rejected like a block of ones.
    const Case cases[] = {
        { "128 bytes of 0xFF", allOnes (128), false },
        { "no bytes at all", juce::MemoryBlock(), false },
        { "a single 0xFF byte", allOnes (1), false },
        { "128 zero bytes", juce::MemoryBlock (128, true), true },
        { "all ones but bit 0", oneZeroBit (0), true },
        { "all ones but bit 500", oneZeroBit (500), true },
        { "all ones but the last bit", oneZeroBit (1023), true },
    };

    for (const auto& c : cases)
    {
        TEDS teds (c.block);
        // The marker type shows whether createTree wrote to its argument: a rejected block must
        // leave the caller's tree as it was, an accepted one must replace it.
        juce::ValueTree tree ("Untouched");
        const auto result = teds.createTree (tree);

        EXPECT_EQ (result.wasOk(), c.detected) << c.name;

        if (c.detected)
        {
            EXPECT_TRUE (tree.hasType (TEDS::ids().TEDS)) << c.name;
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "TEDS device not detected") << c.name;
            EXPECT_TRUE (tree.hasType ("Untouched")) << c.name;
        }
    }
}

TEST (TEDSBitstream, ReadsAreClippedToTheDataAndAlwaysAdvance)
{
    juce::MemoryBlock block (8);
    block.fillWith (0xff);

    TEDS::Bitstream stream (block);
    EXPECT_EQ (stream.numBits, 64);
    EXPECT_EQ (stream.position, 0);

    // Wider than 32 bits: the first 32 count, all 40 are consumed.
    EXPECT_EQ (stream.readBits (40, "wide"), 0xffffffffu);
    EXPECT_EQ (stream.position, 40);

    // Crossing the end of the data reads zeros beyond it.
    EXPECT_EQ (stream.readBits (32, "across the end"), 0xffffffu);
    // Only 24 bits were left after bit 40, hence the six f digits, yet the position moves on by
    // the full 32 to 72.
    EXPECT_EQ (stream.position, 72);
    EXPECT_EQ (stream.readBits (8, "past the end"), 0u);
    EXPECT_EQ (stream.position, 80);

    EXPECT_EQ (stream.readBits (0, "empty"), 0u);
    EXPECT_EQ (stream.readBits (-5, "negative"), 0u);
    // Zero and negative lengths return 0 and leave the position alone, so a bad length cannot move
    // the stream backwards.
    EXPECT_EQ (stream.position, 80);

    // Huge lengths saturate the position instead of wrapping it.
    stream.readBits (std::numeric_limits<int>::max(), "huge");
    // The first call already passes the limit, as 80 plus the largest int does not fit. This one
    // starts at the limit and must stay there.
    stream.readBits (std::numeric_limits<int>::max(), "huge");
    EXPECT_EQ (stream.position, std::numeric_limits<juce::int32>::max());
    EXPECT_EQ (stream.readBits (32, "saturated"), 0u);
}

TEST (TEDSBitstream, ReadsAcrossWordBoundaries)
{
    // Bytes that are not a whole number of 32-bit words load byte by byte.
    const auto block = bytes ({ 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde }, 7);
    TEDS::Bitstream stream (block);

    EXPECT_EQ (stream.numBits, 56);
    EXPECT_EQ (stream.readBits (4, "nibble"), 0x2u);
    // The first read took the low half of 0x12. The next 32 bits are its high half, then 34, 56
    // and 78, then the low half of 0x9a; with the earliest bits lowest, that gives 0xa7856341.
    EXPECT_EQ (stream.readBits (32, "straddling"), 0xa7856341u);
    // Takes the high half of 0x9a, then bc and de. The reads of 4, 32 and 20 bits use up all 56.
    EXPECT_EQ (stream.readBits (20, "tail"), 0xdebc9u);
}
