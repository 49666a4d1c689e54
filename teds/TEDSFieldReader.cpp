#include "teds/TEDS.h"

namespace
{
// Characters of a text field, lowest bits first. Only the first 32 bits of a
// field are kept, so characters above them read as code 0.
juce::uint32 characterCode (juce::uint32 raw, int index, int width)
{
    const auto shift = (juce::int64) index * width;
    return shift >= 32 ? 0u : (raw >> shift) & ((1u << width) - 1u);
}

juce::String chr5Text (juce::uint32 raw, int bitLength)
{
    juce::String text;

    for (int k = 0; k < bitLength / 5; ++k)
        text += juce::String::charToString ((juce::juce_wchar) TEDS::chr5Values[characterCode (raw, k, 5)]);

    return text;
}
} // namespace

void TEDS::Bitstream::readFields (const juce::ValueTree& fields, juce::ValueTree& out)
{
    const auto& id = ids();

    for (const auto& d : fields)
    {
        if (d.hasType (id.Field))
            readField (d, out);
    }
}

void TEDS::Bitstream::readField (const juce::ValueTree& field, juce::ValueTree& out)
{
    const auto& id = ids();

    juce::ValueTree node (id.FieldValue);
    node.setProperty (id.Property, field[id.Property], nullptr);
    node.setProperty (id.Description, field[id.Description], nullptr);

    const int bitLength = field[id.BitLength];
    const auto raw = readBits (bitLength, field[id.Description].toString());
    node.setProperty (id.FieldValue, (int) (juce::int32) raw, nullptr);
    node.setProperty (id.FriendlyValue, friendlyValue (field, raw), nullptr);

    out.appendChild (node, nullptr);
}

juce::var TEDS::Bitstream::friendlyValue (const juce::ValueTree& field, juce::uint32 raw)
{
    const auto& id = ids();
    const int bitLength = field[id.BitLength];
    const auto value = (juce::int32) raw;

    switch ((int) field[id.FieldType])
    {
        case integerField:
            return value;
        case chr5Field:
            return chr5Text (raw, bitLength);
        default:
            return {};
    }
}
