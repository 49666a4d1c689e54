// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"

namespace
{
const char* const transducerName27 = "Microphone with built-in preamplifier";
constexpr int selectorBits = 2;
// Selector and template id are read one after the other, 10 bits in front of each transducer's
// fields.
constexpr int templateIdBits = 8;
constexpr juce::uint32 microphoneTemplateId = 27;
} // namespace

const TEDS::Identifiers& TEDS::ids()
{
    static const Identifiers identifiers;
    return identifiers;
}

TEDS::TEDS (juce::MemoryBlock data)
    : basicTEDS (makeBasicTEDS())
    , bitstream (data)
{
}

juce::ValueTree TEDS::makeBasicTEDS()
{
    const auto& id = ids();

    struct BasicField
    {
        const char* name;
        int bitLength;
        bool chr5;
    };

    // The order here is the order in the data, 14 + 15 + 5 + 6 + 24 = 64 bits, so the first
    // selector starts at bit 64.
    static constexpr BasicField layout[] = {
        { "Manufacturer ID", 14, false },
        { "Model number", 15, false },
        { "Version letter", 5, true },
        { "Version number", 6, false },
        { "Serial number", 24, false },
    };

    juce::ValueTree tree (id.TEDS);

    for (const auto& f : layout)
    {
        juce::ValueTree field (id.Field);
        field.setProperty (id.Property, f.name, nullptr);
        field.setProperty (id.Description, f.name, nullptr);
        field.setProperty (id.BitLength, f.bitLength, nullptr);

        // A field without FieldType reads back as 0, which is integerField.
        if (f.chr5)
            field.setProperty (id.FieldType, (int) chr5Field, nullptr);

        tree.appendChild (field, nullptr);
    }

    return tree;
}

// An empty block fails as well, since its 0 set bits equal its 0 bits.
juce::Result TEDS::createTree (juce::ValueTree& tree)
{
    const auto& id = ids();

    // An input without a TEDS memory reads as all ones.
    if (bitstream.bits.countNumberOfSetBits() == bitstream.numBits)
        return juce::Result::fail ("TEDS device not detected");

    juce::ValueTree root (id.TEDS);
    // Reading starts at the stream's current position, which is not reset here, so a second call
    // would go on where the first one ended.
    bitstream.readFields (basicTEDS, root);

    juce::ValueTree transducers (id.Transducers);

    // Every pass consumes at least the selector and template id, so the loop ends
    // within numBits / 10 passes whatever the data holds.
    while (bitstream.position < bitstream.numBits)
    {
        if (bitstream.readBits (selectorBits, "Selector") != 0)
            break;

        // The length of another template is not known here, so nothing after it can be located.
        // What was decoded before it stays in the tree and the result is still ok.
        if (bitstream.readBits (templateIdBits, "TemplateID") != microphoneTemplateId)
            break;

        juce::ValueTree transducer (id.Transducer);
        transducer.setProperty (id.TransducerName, transducerName27, nullptr);
        bitstream.readFields (template27, transducer);
        transducers.appendChild (transducer, nullptr);
    }

    // Appended even when it has no children, so a successful result has a Transducers node.
    root.appendChild (transducers, nullptr);
    tree = root;
    return juce::Result::ok();
}
