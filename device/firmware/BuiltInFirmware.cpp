// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/firmware/BuiltInFirmware.h"

#include <cstring>
#include <vector>

namespace
{
// A placeholder: the marker, the image's name, then a fixed pseudo-random pattern, so
// that a transfer that drops or reorders bytes shows in a comparison.
std::vector<juce::uint8> makePlaceholder (size_t size, const char* name, juce::uint32 seed)
{
    std::vector<juce::uint8> bytes (size);
    // The seed must not be zero: shifting and xoring zero gives zero again, and the pattern would
    // be constant.
    auto state = seed;

    for (auto& b : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = (juce::uint8) state;
    }

    const auto text = juce::String (BuiltInFirmware::placeholderMarker) + " (" + name + ")";
    // Includes the terminating zero, and is capped at the image size so that the copy cannot run
    // past a small image.
    const auto length = juce::jmin (size, (size_t) text.getNumBytesAsUTF8() + 1);
    std::memcpy (bytes.data(), text.toRawUTF8(), length);
    return bytes;
}

FirmwareImage imageOf (const std::vector<juce::uint8>& bytes, juce::uint16 version)
{
    return { bytes.data(), bytes.size(), version };
}
} // namespace

FirmwareImage BuiltInFirmware::getUnitImage()
{
    static const auto bytes = makePlaceholder (unitSize, "unit", 0x4830u);
    return imageOf (bytes, unitVersion);
}

FirmwareImage BuiltInFirmware::getComboModuleImage()
{
    static const auto bytes = makePlaceholder (comboModuleSize, "combination module", 0xB4u);
    return imageOf (bytes, comboModuleVersion);
}

FirmwareImage BuiltInFirmware::getTModuleImage()
{
    static const auto bytes = makePlaceholder (tModuleSize, "TDM module", 0x228u);
    return imageOf (bytes, tModuleVersion);
}

bool BuiltInFirmware::isPlaceholder (const FirmwareImage& image)
{
    const auto length = std::strlen (placeholderMarker);
    // The size test comes before memcmp so that a short image is not read past its end.
    return image.data != nullptr && image.size >= length && std::memcmp (image.data, placeholderMarker, length) == 0;
}
