// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"
#include "tests/support/TedsBits.h"

#include <gtest/gtest.h>

namespace
{
const TEDS::Identifiers& id = TEDS::ids();

/** Makes blocks that a broken or hostile device could hand over. */
class BlockMaker
{
public:
    juce::MemoryBlock randomBytes (size_t size)
    {
        juce::MemoryBlock block (size);

        for (size_t i = 0; i < size; ++i)
            block[(int) i] = (char) random.nextInt (256);

        return block;
    }

    juce::MemoryBlock onesWithHoles (size_t size)
    {
        juce::MemoryBlock block (size);

        if (size > 0) // fillWith on an empty block hands memset a null pointer
            block.fillWith (0xff);

        for (int holes = random.nextInt (3); --holes >= 0 && size > 0;)
        {
            const auto bit = random.nextInt ((int) size * 8);
            block[bit / 8] = (char) (block[bit / 8] & ~(1 << (bit % 8)));
        }

        return block;
    }

    /** Back-to-back template-27 headers with random select bits and field bits,
        so that the decode loop runs as long as the block allows and stops inside
        a template.
    */
    juce::MemoryBlock templateChain (size_t size)
    {
        vorn::test::TedsBits bits (size);
        const auto totalBits = size * 8;
        bits.skip (juce::jmin ((int) totalBits, 64));

        while (bits.bitPosition() + 10 <= totalBits)
        {
            bits.put (0, 2).put (27, 8);
            const auto body = juce::jmin ((size_t) random.nextInt (200), totalBits - bits.bitPosition());

            for (size_t i = 0; i < body; ++i)
                bits.put (random.nextBool() ? 1u : 0u, 1);
        }

        auto block = bits.data();

        // Now and then a flipped bit breaks a header somewhere.
        if (size > 0 && random.nextBool())
        {
            const auto bit = random.nextInt ((int) size * 8);
            block[bit / 8] = (char) (block[bit / 8] ^ (1 << (bit % 8)));
        }

        return block;
    }

    size_t anySize() { return (size_t) (random.nextBool() ? 128 : random.nextInt (300)); }

    juce::Random random { 0x7ed5 }; // fixed: a failure repeats
};

bool isAllOnes (const juce::MemoryBlock& block)
{
    for (size_t i = 0; i < block.getSize(); ++i)
        if ((juce::uint8) block[(int) i] != 0xff)
            return false;

    return true;
}

void expectWellFormed (const juce::ValueTree& tree, const juce::MemoryBlock& block, int index)
{
    ASSERT_TRUE (tree.hasType (id.TEDS)) << "block " << index;
    ASSERT_EQ (tree.getNumChildren(), 6) << "block " << index;

    const auto transducers = tree.getChild (5);
    ASSERT_TRUE (transducers.hasType (id.Transducers)) << "block " << index;

    // Each template takes its header and at least 96 bits.
    EXPECT_LE (transducers.getNumChildren(), (int) (block.getSize() * 8) / 106 + 1) << "block " << index;

    for (const auto& transducer : transducers)
    {
        const auto count = transducer.getNumChildren();
        EXPECT_TRUE (count == 11 || count == 12 || count == 14 || count == 15 || count == 20 || count == 21 || count == 23 || count == 24)
            << "block " << index << ": " << count << " fields";

        for (const auto& node : transducer)
            EXPECT_TRUE (node.hasProperty (id.FriendlyValue)) << "block " << index;
    }
}
} // namespace

TEST (TEDSRobustness, AnyBlockDecodesOrIsRejectedCleanly)
{
    BlockMaker maker;
    int decoded = 0, rejected = 0, withTemplates = 0;

    // Bounded by count, not time: about a second under the sanitizers.
    for (int i = 0; i < 6000; ++i)
    {
        juce::MemoryBlock block;

        switch (i % 3)
        {
            case 0:
                block = maker.randomBytes (maker.anySize());
                break;
            case 1:
                block = maker.templateChain (maker.anySize());
                break;
            default:
                block = maker.onesWithHoles (maker.anySize());
                break;
        }

        TEDS teds (block);
        juce::ValueTree tree ("Untouched");
        const auto result = teds.createTree (tree);

        ASSERT_EQ (result.failed(), isAllOnes (block)) << "block " << i;

        if (result.failed())
        {
            EXPECT_TRUE (tree.hasType ("Untouched")) << "block " << i;
            ++rejected;
            continue;
        }

        expectWellFormed (tree, block, i);
        ++decoded;

        if (tree.getChild (5).getNumChildren() > 0)
            ++withTemplates;
    }

    // The mix reaches every path: rejection, decodes with and without templates.
    EXPECT_GT (rejected, 0);
    EXPECT_GT (decoded, 0);
    EXPECT_GT (withTemplates, 1000);
}

TEST (TEDSRobustness, HugeBlockIsDecodedWithoutOverflow)
{
    // Far more than any data sheet: the loop runs over many templates and ends.
    vorn::test::TedsBits bits (4096);
    bits.skip (64);

    while (bits.bitPosition() + 10 + 96 <= 4096 * 8)
        bits.put (0, 2).put (27, 8).skip (96);

    TEDS teds (bits.data());
    juce::ValueTree tree;
    ASSERT_TRUE (teds.createTree (tree).wasOk());
    EXPECT_EQ (tree.getChild (5).getNumChildren(), (4096 * 8 - 64) / 106);
}
