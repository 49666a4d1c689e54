#pragma once

#include "simulator/SimulatedUnit.h"

namespace vorn::test
{
/** A simulated unit at a location, with a firmware version and a module code per slot. */
inline SimulatedUnit::Ptr makeSimulatedUnit (juce::uint32 location, juce::uint16 firmware = 0x4830, juce::uint8 slot0 = 1,
                                             juce::uint8 slot1 = 6)
{
    SimulatedUnit::Ptr unit (new SimulatedUnit());
    unit->setLocationId (location);
    unit->setFirmwareVersion (firmware);
    unit->setModule (0, slot0);
    unit->setModule (1, slot1);
    return unit;
}
} // namespace vorn::test
