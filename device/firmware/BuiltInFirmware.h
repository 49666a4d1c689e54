// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/FirmwareImage.h"

//==============================================================================
/**
    The three firmware images built into the program, with the versions they bring.

    The real images come with the hardware and are not part of this source tree.
    What is built in here are PLACEHOLDER TEST IMAGES of the real sizes: each starts
    with the text "VORN TYX PLACEHOLDER TEST IMAGE - NOT DEVICE FIRMWARE" and is
    filled with a fixed pattern. Never send them to real hardware.
*/
struct BuiltInFirmware
{
    /** The unit's firmware (sent over its firmware-upgrade exchange); the image
        stores no version, it is offered as 0x4830. */
    static constexpr size_t unitSize = 65536;
    static constexpr juce::uint16 unitVersion = 0x4830;

    /** The combination module's firmware. */
    static constexpr size_t comboModuleSize = 13380;
    static constexpr juce::uint16 comboModuleVersion = 0xB4;

    /** The TDM module's firmware. */
    static constexpr size_t tModuleSize = 20740;
    static constexpr juce::uint16 tModuleVersion = 0x228;

    /** The text each placeholder image starts with, followed by " (" and the image's
        name ("unit", "combination module", "TDM module") and ")". */
    static constexpr const char* placeholderMarker = "VORN TYX PLACEHOLDER TEST IMAGE - NOT DEVICE FIRMWARE";

    static FirmwareImage getUnitImage();
    static FirmwareImage getComboModuleImage();
    static FirmwareImage getTModuleImage();

    /** True when the image starts with the placeholder marker. */
    static bool isPlaceholder (const FirmwareImage& image);
};
