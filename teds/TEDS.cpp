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
    : basicTEDS (sharedBasicTEDS())
    , bitstream (data)
{
}

const juce::ValueTree& TEDS::sharedBasicTEDS()
{
    // Read only, so every decoder on every thread can share it.
    static const juce::ValueTree tree (makeBasicTEDS());
    return tree;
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

juce::Result TEDS::createTree (juce::ValueTree& tree)
{
    const auto& id = ids();
    juce::ValueTree root (id.TEDS), transducers (id.Transducers);
    TreeBuilder builder (root, transducers);

    if (const auto result = decode (builder); result.failed())
        return result;

    root.appendChild (transducers, nullptr);
    tree = root;
    return juce::Result::ok();
}

juce::Result TEDS::decode (FieldReceiver& receiver)
{
    // An input without a TEDS memory reads as all ones.
    if (bitstream.bits.countNumberOfSetBits() == bitstream.numBits)
        return juce::Result::fail ("TEDS device not detected");

    bitstream.readFields (basicTEDS, receiver);

    // Every pass consumes at least the selector and template id, so the loop ends
    // within numBits / 10 passes whatever the data holds.
    while (bitstream.position < bitstream.numBits)
    {
        if (bitstream.readBits (selectorBits, "Selector") != 0)
            break;

        if (bitstream.readBits (templateIdBits, "TemplateID") != microphoneTemplateId)
            break;

        receiver.transducerFound (transducerName27);
        bitstream.readFields (template27, receiver);
    }

    return juce::Result::ok();
}

//==============================================================================
TEDS::TreeBuilder::TreeBuilder (juce::ValueTree fieldList, juce::ValueTree transducerList)
    : current (std::move (fieldList))
    , transducers (std::move (transducerList))
{
}

void TEDS::TreeBuilder::transducerFound (const char* transducerName)
{
    const auto& id = ids();
    current = juce::ValueTree (id.Transducer);
    current.setProperty (id.TransducerName, transducerName, nullptr);
    transducers.appendChild (current, nullptr);
}

void TEDS::TreeBuilder::fieldDecoded (const DecodedField& field)
{
    const auto& id = ids();
    juce::ValueTree node (id.FieldValue);
    node.setProperty (id.Property, field.description[id.Property], nullptr);
    node.setProperty (id.Description, field.description[id.Description], nullptr);
    node.setProperty (id.FieldValue, (int) field.raw, nullptr);
    node.setProperty (id.FriendlyValue, field.friendlyValue, nullptr);

    if (field.units != nullptr)
        node.setProperty (id.Units, *field.units, nullptr);

    if (field.inverseUnits != nullptr)
    {
        node.setProperty (id.InverseFriendlyValue, field.inverseFriendlyValue, nullptr);
        node.setProperty (id.InverseUnits, *field.inverseUnits, nullptr);
    }

    current.appendChild (node, nullptr);
}
