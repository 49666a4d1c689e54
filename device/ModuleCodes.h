// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  The code spaces every layer shares: they travel in requests, value trees and the
    C interface, so the numbers are fixed.
*/

//==============================================================================
/** The module type of a slot: the value of TyxModule::getType() and the nibble per
    slot of the unit's "module types" control. */
namespace ModuleType
{
enum : juce::uint8
{
    none = 0,
    aModule = 1,
    sModule = 2,
    mModule = 3,
    lModule = 4,
    tModule = 5,
    tModuleV2 = 6,
    cModule = 7,
    hModule = 9,
    tModuleV3 = 11
};

/** True for the three codes of the TDM module. */
inline constexpr bool isTdm (juce::uint8 code) noexcept
{
    return code == tModule || code == tModuleV2 || code == tModuleV3;
}
} // namespace ModuleType

//==============================================================================
/** The version-specific module code kept in TyxModule::actualType. */
namespace ActualModuleType
{
enum : juce::uint8
{
    noModule = 0,
    aV2Module = 1,
    sModule = 2,
    mModule = 3,
    lModule = 4,
    tModule = 5,
    tV2Module = 6,
    cModule = 7,
    aV3Module = 8,
    hModule = 9,
    bModule = 10,
    tV3Module = 11,
    sV2Module = 12,
    lV2Module = 13
};

/** The TDM module that has registers of its own (versions 2 and 3). */
inline constexpr bool isTdm (juce::uint8 code) noexcept { return code == tV2Module || code == tV3Module; }

/** The combination module. */
inline constexpr bool isCombo (juce::uint8 code) noexcept { return code == cModule; }

/** The name the settings page shows for a code, such as "Tyx-Av2 module"; empty for
    codes above 13. */
juce::String getName (juce::uint8 code);
} // namespace ActualModuleType

//==============================================================================
/** The kind of one input or output, from TyxModule::getInputType() and getOutputType(). */
namespace ChannelType
{
enum : int
{
    none = -1,

    micInput = 0,
    digitalBusInput = 1,
    speakerVoltageMonitor = 2,
    speakerCurrentMonitor = 3,
    tdmInput = 4,
    headphoneVoltageMonitor = 5,
    headphoneCurrentMonitor = 6,

    amplifierOutput = 7,
    digitalBusOutput = 8,
    tdmOutput = 9,
    lineOutput = 10,
    headphoneOutput = 11
};

/** True for the outputs whose level the unit limits. */
inline constexpr bool hasOutputLimit (int type) noexcept
{
    return type == amplifierOutput || type == lineOutput || type == headphoneOutput;
}
} // namespace ChannelType

//==============================================================================
/** The ids of the unit's clock sources: the byte of the "clock source" control. */
namespace ClockSource
{
enum : int
{
    internal = 1,
    usb = 2,
    tdmSlot0 = 3,
    tdmSlot1 = 4
};
} // namespace ClockSource
