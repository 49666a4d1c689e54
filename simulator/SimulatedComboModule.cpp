// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"

#include "simulator/SimulatedUnit.h"

#include <cmath>

namespace
{
// Bit 14 of register 4 switches the variable supply on; the low 13 bits of that register are its
// target.
constexpr juce::uint16 variableDCBit = 0x4000;
// Sits above the 12-bit step count in the answer of register 7, so both fit in one word.
constexpr juce::uint16 overCurrentBit = 0x8000;
constexpr juce::uint16 stepsMask = 0x0fff;

// A sine between -1 and 1 that is 0 at time 0. It depends on the time alone, so drifting readings
// need no stored state and repeat for the same time.
double drift (double seconds, double periodSeconds)
{
    return std::sin (juce::MathConstants<double>::twoPi * seconds / periodSeconds);
}
} // namespace

//==============================================================================
juce::uint16 SimulatedComboModule::get (const Registers& registers, juce::uint8 address, juce::uint16 fallback)
{
    // Looks up without inserting, so reading an absent register leaves the store as it was.
    auto found = registers.find (address);
    return found != registers.end() ? found->second : fallback;
}

double SimulatedComboModule::amperesPerStep (juce::uint16 thresholdRegister) noexcept
{
    static constexpr double perStep[] = { 0.00025 / 4000.0, 0.00125 / 4000.0, 0.25 / 4000.0, 1.25 / 4000.0 };
    // Bits 12 to 14 select the range: 0x2064 gives code 2, which is 0.25 / 4000 = 62.5
    // microamperes per step.
    return perStep[juce::jmin (3, (thresholdRegister >> 12) & 7)];
}

juce::uint16 SimulatedComboModule::readCurrent (Registers& registers)
{
    const auto power = get (registers, 4, 0);
    const auto threshold = get (registers, 6, 0);

    // With the supply off no current flows, but a latched flag is still reported.
    if ((power & variableDCBit) == 0)
        return (juce::uint16) (get (registers, overCurrentAddress, 0) != 0 ? overCurrentBit : 0);

    const auto nanoamperes = (double) ((juce::uint32) get (registers, loadLowAddress, 0) | ((juce::uint32) get (registers, loadHighAddress, 0) << 16));
    // Clamped to 12 bits so that the count cannot run into the flag bit. With register 6 at
    // 0x2064, a load of 10 mA gives 0.01 / 0.0000625 = 160 steps.
    const auto steps = juce::jlimit (0, (int) stepsMask, juce::roundToInt (nanoamperes * 1.0e-9 / amperesPerStep (threshold)));

    // The flag is stored and not just returned, so it outlasts the overload. In the example 160
    // exceeds the threshold 0x064 = 100, and the answer is 0x80a0. Tripping happens on a read of
    // register 7, which is why reading needs a writable store.
    if (steps > (threshold & stepsMask))
        registers[overCurrentAddress] = 1;

    return (juce::uint16) (steps | (get (registers, overCurrentAddress, 0) != 0 ? overCurrentBit : 0));
}

juce::uint16 SimulatedComboModule::read (Registers& registers, juce::uint8 address, double seconds)
{
    switch (address)
    {
        case 0:
            return get (registers, 0, defaultVersion);
        case 1:
            return get (registers, 1, defaultSerialHigh);
        case 2:
            return get (registers, 2, defaultSerialLow);

        case 3:
            // Outputs stored as 0x5a00 with the default inputs read as 0x5aff; a low byte written
            // by the host is ignored.
            return (juce::uint16) ((get (registers, 3, 0) & 0xff00) | (get (registers, inputsAddress, defaultInputs) & 0xff));

        case 5:
        {
            const auto power = get (registers, 4, 0);

            if ((power & variableDCBit) == 0)
                return 0;

            // The ripple is at most 3 either way, and the clamp below keeps a target near 0 or
            // 0x1fff within 13 bits.
            const auto ripple = juce::roundToInt (3.0 * drift (seconds, 1.3));
            return (juce::uint16) juce::jlimit (0, 0x1fff, (power & 0x1fff) + ripple);
        }

        case 7:
            return readCurrent (registers);

        case 10: // hectopascal
            return (juce::uint16) juce::roundToInt (1013.0 + 2.0 * drift (seconds, 60.0));

        case 11: // 1/16 degree Celsius
            // 22.5 degrees at time 0 reads as 360, and the drift keeps it between 352 and 368.
            return (juce::uint16) juce::roundToInt ((22.5 + 0.5 * drift (seconds, 45.0)) * 16.0);

        case 12: // percent
            return (juce::uint16) juce::roundToInt (45.0 + 3.0 * drift (seconds, 90.0));

        default:
            return get (registers, address, 0);
    }
}

bool SimulatedComboModule::write (Registers& registers, juce::uint8 address, juce::uint16 value)
{
    // Reports whether the store changed. Creating an absent entry counts as a change, even when
    // the word is 0.
    auto store = [&registers] (juce::uint8 where, juce::uint16 word)
    {
        auto found = registers.find (where);
        const bool changed = found == registers.end() || found->second != word;
        registers[where] = word;
        return changed;
    };

    switch (address)
    {
        case 3:
        case 4:
            return store (address, value);

        // The plain | is deliberate: with || a change in the first store would skip the second,
        // and the threshold would not be written.
        case 6:
            // A new threshold re-arms the guard.
            return store (overCurrentAddress, 0) | store (6, value);

        // The value written does not matter; any write clears the flag.
        case 7:
            return store (overCurrentAddress, 0);

        default:
            return false;
    }
}

//==============================================================================
void SimulatedComboModule::setLoadCurrent (SimulatedUnit& unit, int slot, double amperes)
{
    // The upper limit of 4.0e9 still fits in 32 bits. 1.5 A becomes 1500000000, or 0x59682f00,
    // stored as 0x2f00 low and 0x5968 high.
    const auto nanoamperes = (juce::uint32) juce::jlimit (0.0, 4.0e9, std::round (amperes * 1.0e9));
    unit.setModuleRegister (slot, loadLowAddress, (juce::uint16) (nanoamperes & 0xffff));
    unit.setModuleRegister (slot, loadHighAddress, (juce::uint16) (nanoamperes >> 16));
}

void SimulatedComboModule::setInputs (SimulatedUnit& unit, int slot, juce::uint8 pins)
{
    unit.setModuleRegister (slot, inputsAddress, pins);
}
