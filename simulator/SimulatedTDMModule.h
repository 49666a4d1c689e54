// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>

/**
    The firmware of a TDM module as its registers show it to the host.

    Registers are the slot's plain 16-bit stores, with the module's behaviour on top:
    a freshly fitted module has its firmware loaded, its loader ready and the default
    frame format; after a module reset the loader starts over. The loader state
    (register 0xd0) moves one step towards ready (5) after every read, as a loader
    that is polled while it works would; any other value (0xffff: no loader) stays.
    While the loader is not ready the firmware does not run, so the version, control
    and FSYNC registers read 0xffff.

    A test scripts a module by setting the stores: the loader state to make it busy,
    the version to 0xffff for a module whose firmware is not loaded.

    Its register layout is written out here on purpose, apart from TDMRegisterCodec:
    an independent copy, against which the tests check the program's codec.

    Not thread-safe by itself: the unit calls it under its own lock.
*/
class SimulatedTDMModule
{
public:
    using Registers = std::map<juce::uint8, juce::uint16>;

    static constexpr juce::uint8 versionRegister = 0x00;
    static constexpr juce::uint8 controlRegister = 0x01;
    static constexpr juce::uint8 fsyncRegister = 0x02;
    static constexpr juce::uint8 loaderStateRegister = 0xd0;

    static constexpr juce::uint16 loaderReady = 5;
    static constexpr juce::uint16 notLoaded = 0xffff;

    /** What a fitted module reports: the current firmware and the default frame format
        (clock sink, 32-bit words in 256-bit frames, FSYNC 32 bits wide at bit 0). */
    static constexpr juce::uint16 defaultVersion = 0x228;
    static constexpr juce::uint16 defaultControl = 0x020f;
    static constexpr juce::uint16 defaultFsync = 0x2000;

    /** The module type codes of TDM modules. */
    static bool isTdmModule (juce::uint8 code) noexcept;

    /** The registers of a module just fitted. */
    static void fit (Registers& registers);

    /** A module reset: the loader starts over. */
    static void reset (Registers& registers);

    /** Answers a read of a register; changed is set when the read moved the loader. */
    static juce::uint16 read (Registers& registers, juce::uint8 address, bool& changed);

private:
    static juce::uint16 get (const Registers& registers, juce::uint8 address);

    SimulatedTDMModule() = delete;
};
