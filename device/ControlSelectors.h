// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The selectors of the unit's control extension unit (TyxXUInterface::controlUnitId):
    the one table of the controls the program and the library send. The firmware
    versions they need are in FirmwareGates.h.
*/
namespace ControlSelector
{
inline constexpr juce::uint8 moduleStatus = 0x81;
inline constexpr juce::uint8 micGain = 0x82;
inline constexpr juce::uint8 constantCurrent = 0x83;
inline constexpr juce::uint8 ampGain = 0x84;
inline constexpr juce::uint8 teds = 0x85;
inline constexpr juce::uint8 calibrationBlock = 0x89;
inline constexpr juce::uint8 moduleTypes = 0x8A;
inline constexpr juce::uint8 clockSource = 0x8B;
inline constexpr juce::uint8 lockStatus = 0x8D;
inline constexpr juce::uint8 headphoneMonitor = 0x8F;
inline constexpr juce::uint8 outputLevelLimit = 0x90;
inline constexpr juce::uint8 actualModuleTypes = 0x91;
inline constexpr juce::uint8 outputPeakMeters = 0xA0;
inline constexpr juce::uint8 inputPeakMeters = 0xA1;
inline constexpr juce::uint8 outputMeanSquareMeters = 0xA2;
inline constexpr juce::uint8 inputMeanSquareMeters = 0xA3;
} // namespace ControlSelector
