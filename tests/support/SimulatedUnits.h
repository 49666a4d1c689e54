// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "simulator/SimulatedUnit.h"

namespace vorn::test
{
/** A unit with modules of these codes in its two slots, firmware 0x4830 unless told. */
inline SimulatedUnit::Ptr makeUnit (juce::uint8 slot0, juce::uint8 slot1, juce::uint16 firmware = 0x4830)
{
    SimulatedUnit::Ptr unit (new SimulatedUnit());
    unit->setFirmwareVersion (firmware);
    unit->setModule (0, slot0);
    unit->setModule (1, slot1);
    return unit;
}

/** A simulated unit at a location, with a firmware version and a module code per slot. */
inline SimulatedUnit::Ptr makeSimulatedUnit (juce::uint32 location, juce::uint16 firmware = 0x4830, juce::uint8 slot0 = 1,
                                             juce::uint8 slot1 = 6)
{
    auto unit = makeUnit (slot0, slot1, firmware);
    unit->setLocationId (location);
    return unit;
}
} // namespace vorn::test
