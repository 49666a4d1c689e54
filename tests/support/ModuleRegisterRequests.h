// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "simulator/SimulatedUsbDevice.h"

namespace vorn::test
{
/** The module extension unit and the register selector of module 1 on it. */
constexpr juce::uint8 moduleRegisterEntity = 0xa4;
constexpr juce::uint8 module1RegisterSelector = 0x83;

/** The register requests of module 1 that the device received since the last look, as
    "r7" (register 7 read) or "w4=c0e4" (0xC0E4 written to register 4), hexadecimal;
    the device's records are cleared. */
inline juce::StringArray takeModuleRegisterRequests (SimulatedUsbDevice& device)
{
    juce::StringArray lines;

    for (auto& r : device.getRecords())
    {
        if (r.setup.getEntity() != moduleRegisterEntity || r.setup.getSelector() != module1RegisterSelector)
            continue;

        const auto address = juce::String::toHexString ((int) r.setup.getChannel());

        if (r.setup.isDeviceToHost())
        {
            lines.add ("r" + address);
        }
        else
        {
            auto* bytes = static_cast<const juce::uint8*> (r.dataOut.getData());
            lines.add ("w" + address + "=" + juce::String::toHexString ((int) (bytes[0] | (bytes[1] << 8))));
        }
    }

    device.clearRecords();
    return lines;
}

/** Reads register `address` of module 1 as the host does; -1 when the unit refuses. */
inline int readModule1Register (SimulatedUnit& unit, juce::uint8 address)
{
    juce::uint8 bytes[2] = {};
    const auto result = unit.handleRequest ({ 0xa1, 0x01, (juce::uint16) ((module1RegisterSelector << 8) | address), (juce::uint16) (moduleRegisterEntity << 8), 2 }, bytes);
    return result == 2 ? (bytes[0] | (bytes[1] << 8)) : -1;
}

/** Writes register `address` of module 1 as the host does; false when the unit refuses. */
inline bool writeModule1Register (SimulatedUnit& unit, juce::uint8 address, juce::uint16 value)
{
    juce::uint8 bytes[2] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
    return unit.handleRequest ({ 0x21, 0x01, (juce::uint16) ((module1RegisterSelector << 8) | address), (juce::uint16) (moduleRegisterEntity << 8), 2 }, bytes) == 2;
}
} // namespace vorn::test
