// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  The unit's firmware version (its USB release number) decides which controls it
    has. Each constant is the first version that has the feature; compare with
    TyxXUInterface::DeviceInfo::firmwareVersion.
*/
namespace FirmwareGate
{
/** Unit-firmware download and revert. */
inline constexpr juce::uint16 firmwareDownload = 0x50;

/** "module types" (0x8A) replaces "module status" (0x81); the calibration block can be read. */
inline constexpr juce::uint16 moduleTypes = 0x70;
inline constexpr juce::uint16 calibrationBlockRead = 0x70;

/** Clock-source control and the "USB" clock, custom name, calibration block write,
    module hardware revision. */
inline constexpr juce::uint16 clockSource = 0x3000;
inline constexpr juce::uint16 customName = 0x3000;
inline constexpr juce::uint16 calibrationBlockWrite = 0x3000;
inline constexpr juce::uint16 hardwareRevision = 0x3000;

/** Clock lock status (0x8D). */
inline constexpr juce::uint16 lockStatus = 0x3809;

/** Actual module types (0x91), mean-square meters, output level limit, the library's
    module parameters. */
inline constexpr juce::uint16 actualModuleTypes = 0x4820;
inline constexpr juce::uint16 meanSquareMeters = 0x4820;
inline constexpr juce::uint16 outputLevelLimit = 0x4820;
inline constexpr juce::uint16 moduleParameters = 0x4820;

/** Below this an update of the unit's firmware is offered. */
inline constexpr juce::uint16 current = 0x4830;

/** Marks a locked unit; an image may be loaded only when its bit matches the unit's. */
inline constexpr juce::uint16 lockedUnitBit = 0x800;
} // namespace FirmwareGate
