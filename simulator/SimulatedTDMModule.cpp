// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedTDMModule.h"

// The unit asks this before it calls fit(), reset() or read(), so a code that is not listed here
// gets no loader behaviour.
bool SimulatedTDMModule::isTdmModule (juce::uint8 code) noexcept
{
    return code == 5 || code == 6 || code == 11;
}

void SimulatedTDMModule::fit (Registers& registers)
{
    registers[versionRegister] = defaultVersion;
    registers[controlRegister] = defaultControl;
    registers[fsyncRegister] = defaultFsync;
    registers[loaderStateRegister] = loaderReady;
}

void SimulatedTDMModule::reset (Registers& registers)
{
    // After this the loader state reads 1, 2, 3, 4 and then 5. The other stores keep their values
    // and show again once it is ready.
    registers[loaderStateRegister] = 1;
}

juce::uint16 SimulatedTDMModule::read (Registers& registers, juce::uint8 address, bool& changed)
{
    const auto loaderState = get (registers, loaderStateRegister);

    if (address == loaderStateRegister)
    {
        if (loaderState < loaderReady)
        {
            registers[loaderStateRegister] = (juce::uint16) (loaderState + 1);
            changed = true;
        }

        return loaderState;
    }

    const auto running = loaderState == loaderReady || loaderState == notLoaded;

    // Covers addresses 0 to 2, as FSYNC is the highest of the three. A higher address reads its
    // store even while the loader works.
    if (! running && address <= fsyncRegister)
        return notLoaded;

    return get (registers, address);
}

juce::uint16 SimulatedTDMModule::get (const Registers& registers, juce::uint8 address)
{
    const auto found = registers.find (address);
    return found != registers.end() ? found->second : (juce::uint16) 0;
}
