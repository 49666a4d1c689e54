// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>

class SimulatedUnit;

//==============================================================================
/**
    The firmware of the combination module behind its 16-bit registers: what a
    register read answers and what a register write does.

    The module keeps all of its state in its slot's register store, so a unit file
    holds it like any other register. Registers 0-2 (version and serial number) and
    the sensor set-up are state a test or a unit file sets; the readings are derived
    when they are read:
    - register 3: the outputs as written in the high byte, the input pins in the low;
    - register 5: the variable supply's target with a little ripple, 0 while it is off;
    - register 7: the load's current in steps of the selected range and the
      over-current flag, which latches when the current exceeds the threshold of
      register 6 while the variable supply is on, until register 6 or 7 is written;
    - registers 10-12: pressure, temperature and humidity drifting slowly with time.

    Host writes to registers that only report (0-2, 5 and 7-12) change nothing, except
    that a write to register 7 clears the flag.

    Its decoding is written out here on purpose, apart from ComboRegisterCodec: an
    independent copy, against which the tests check the program's codec.
*/
class SimulatedComboModule
{
public:
    using Registers = std::map<juce::uint8, juce::uint16>;

    /** The module type code of the slot that holds the module. */
    static constexpr juce::uint8 moduleCode = 7;

    /** What an absent register of the store stands for. */
    static constexpr juce::uint16 defaultVersion = 0xb4;
    static constexpr juce::uint16 defaultSerialHigh = 0x0001;
    static constexpr juce::uint16 defaultSerialLow = 0x2345;
    static constexpr juce::uint8 defaultInputs = 0xff; // open inputs are pulled up

    /** Where the simulation keeps its own state in the store, beyond the module's
        registers: the load current in nanoamperes (two words) and the input pins. */
    static constexpr juce::uint8 loadLowAddress = 0xf0;
    static constexpr juce::uint8 loadHighAddress = 0xf1;
    static constexpr juce::uint8 inputsAddress = 0xf2;
    static constexpr juce::uint8 overCurrentAddress = 0xf3;

    /** A register as the module answers it, at a time in seconds. */
    static juce::uint16 read (Registers& registers, juce::uint8 address, double seconds);

    /** A register write from the host; returns true when the store changed. */
    static bool write (Registers& registers, juce::uint8 address, juce::uint16 value);

    //==============================================================================
    /** The current drawn from the variable supply, in amperes (0 to about 4 A). */
    static void setLoadCurrent (SimulatedUnit& unit, int slot, double amperes);

    /** The levels of the eight auxiliary input pins. */
    static void setInputs (SimulatedUnit& unit, int slot, juce::uint8 pins);

    /** The amperes per current step of the range in register 6 (codes above 3 read as 3). */
    static double amperesPerStep (juce::uint16 thresholdRegister) noexcept;

private:
    static juce::uint16 get (const Registers& registers, juce::uint8 address, juce::uint16 fallback);
    static juce::uint16 readCurrent (Registers& registers);

    SimulatedComboModule() = delete;
};
