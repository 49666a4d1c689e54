// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state behind a SimulatedUnit, shared by its sources only: the API, the unit
// file and the firmware's answers.
#include "device/CalibrationFlashBlock.h"
#include "device/usb/UsbProducts.h"
#include "simulator/SimulatedTDMModule.h"
#include "simulator/SimulatedUnit.h"

#include <cmath>
#include <vector>

/** What the firmware lays out and the state, its unit file and the answers all go by:
    flash is erased and written in sectors; the upgrade interface has its own class. */
namespace SimulatedUnitLayout
{
constexpr juce::uint32 sectorSize = 4096;
constexpr juce::uint32 moduleFlashSize = 0x40000;
constexpr juce::uint32 extendedFlashSize = 0x100000;
constexpr juce::uint8 dfuInterfaceClass = 0xfe;
} // namespace SimulatedUnitLayout

struct SimulatedUnit::State
{
    struct Input
    {
        juce::uint8 micGain = 1; // the unit powers up at unity gain (it takes 1, 10 or 100)
        juce::uint8 constantCurrent = 0;
        std::optional<juce::MemoryBlock> teds;
    };

    struct Output
    {
        juce::uint8 ampGain = 0;
        juce::int32 limit = defaultOutputLimit;
    };

    struct Slot
    {
        juce::uint8 code = 0;
        juce::uint8 actualType = 0;
        juce::uint8 headphoneMonitor = 0;
        std::vector<Input> inputs;
        std::vector<Output> outputs;
        std::map<juce::uint8, juce::uint16> registers;
        std::map<juce::uint32, juce::MemoryBlock> flash; // sectors, by address
        int resets = 0;
    };

    juce::uint16 productId = UsbProducts::productIds[0];
    juce::uint16 firmwareVersion = 0x4830;
    juce::uint8 numConfigurations = 2;
    juce::uint32 locationId = 0x01100000;
    bool locationIdExplicit = false; // else derived, and not written to the unit file
    std::optional<juce::Array<juce::uint8>> interfaceClasses;
    HostAccess hostAccess = HostAccess::normal;
    std::array<Slot, numSlots> slots;
    std::optional<juce::uint8> moduleStatus;
    juce::uint8 clockSource = 1;
    juce::uint8 lockStatus = 1;
    int latencyMs = 0;
    std::array<juce::uint8, calibrationBlockSize> calibration {};

    juce::uint32 moduleFlashAddressRegister = 0;
    std::map<juce::uint32, juce::MemoryBlock> extendedFlash; // sectors, by address
    std::array<juce::uint8, SimulatedUnitLayout::sectorSize> sectorBuffer {};

    // The loader of the firmware-upgrade mode.
    juce::uint16 factoryFirmwareVersion = 0x4000;
    std::optional<juce::uint16> upgradeFirmwareVersion; // what a downloaded image brings
    std::vector<juce::uint8> download, lastDownload;    // vectors: an empty MemoryBlock cannot be copied cleanly
    int nextBlock = 0;
    bool downloadComplete = false;
    bool revertPending = false;

    std::map<std::pair<bool, int>, double> pinnedLevels;
    std::optional<double> meterTime;

    /** What the unit file does not hold survives a reload: the test's meter pins, a
        firmware download under way and the addresses and buffer of a flash write. */
    void keepVolatileStateOf (const State& other)
    {
        pinnedLevels = other.pinnedLevels;
        meterTime = other.meterTime;
        upgradeFirmwareVersion = other.upgradeFirmwareVersion;
        download = other.download;
        lastDownload = other.lastDownload;
        nextBlock = other.nextBlock;
        downloadComplete = other.downloadComplete;
        revertPending = other.revertPending;
        sectorBuffer = other.sectorBuffer;
        moduleFlashAddressRegister = other.moduleFlashAddressRegister;
    }

    //==============================================================================
    void writeCustomName (const juce::String& name)
    {
        // As the host writes it: the block is the unit's, the layout the host's.
        CalibrationFlashBlock block;
        block.bytes = calibration;
        block.setCustomName (name);
        block.seal();
        calibration = block.bytes;
    }

    // The firmware's answers (SimulatedUnitFirmware.cpp): the loader of the
    // firmware-upgrade mode, and the two extension units of the normal mode.
    struct Reply;
    int answerLoader (const Setup& setup, const juce::uint8* data, bool& changed);
    int answerControl (Reply& reply, double now);
    int answerModule (Reply& reply, double now);

    // The unit file (SimulatedUnitXml.cpp).
    std::unique_ptr<juce::XmlElement> toXml() const;
    bool fromXml (const juce::XmlElement& root, juce::String& error);

    int numInputs() const { return (int) (slots[0].inputs.size() + slots[1].inputs.size()); }
    int numOutputs() const { return (int) (slots[0].outputs.size() + slots[1].outputs.size()); }

    Input* input (int channel)
    {
        for (auto& slot : slots)
        {
            if (channel >= 0 && channel < (int) slot.inputs.size())
                return &slot.inputs[(size_t) channel];

            channel -= (int) slot.inputs.size();
        }

        return nullptr;
    }

    Output* output (int channel)
    {
        for (auto& slot : slots)
        {
            if (channel >= 0 && channel < (int) slot.outputs.size())
                return &slot.outputs[(size_t) channel];

            channel -= (int) slot.outputs.size();
        }

        return nullptr;
    }

    template <typename T>
    static T* channelField (State& s, int channel, T Input::*member)
    {
        auto* in = s.input (channel);
        return in != nullptr ? &(in->*member) : nullptr;
    }

    template <typename T>
    static T* channelField (State& s, int channel, T Output::*member)
    {
        auto* out = s.output (channel);
        return out != nullptr ? &(out->*member) : nullptr;
    }

    const Input* input (int channel) const { return const_cast<State*> (this)->input (channel); }
    const Output* output (int channel) const { return const_cast<State*> (this)->output (channel); }

    void fit (int slotIndex, juce::uint8 code, juce::uint8 actualType)
    {
        auto& slot = slots[(size_t) slotIndex];
        slot = Slot();
        slot.code = code;
        slot.actualType = actualType;
        slot.inputs.resize ((size_t) getNumInputsForCode (code));
        slot.outputs.resize ((size_t) getNumOutputsForCode (code));

        if (SimulatedTDMModule::isTdmModule (code))
            SimulatedTDMModule::fit (slot.registers);
    }

    juce::Array<juce::uint8> getInterfaceClasses() const
    {
        if (interfaceClasses.has_value())
            return *interfaceClasses;

        // Audio control, audio streaming out and in, then the firmware-upgrade interface.
        if (numConfigurations == 1)
            return { SimulatedUnitLayout::dfuInterfaceClass };

        return { 0x01, 0x01, 0x01, SimulatedUnitLayout::dfuInterfaceClass };
    }

    Identity getIdentity() const
    {
        return { productId, firmwareVersion, numConfigurations, locationId, getInterfaceClasses(), hostAccess };
    }

    juce::uint8 getModuleStatus() const
    {
        if (moduleStatus.has_value())
            return *moduleStatus;

        return (juce::uint8) ((slots[0].code == 0 ? 2 : 0) | (slots[1].code == 0 ? 1 : 0));
    }

    static juce::uint8 readFlash (const std::map<juce::uint32, juce::MemoryBlock>& flash, juce::uint32 address)
    {
        auto sector = flash.find (address / SimulatedUnitLayout::sectorSize * SimulatedUnitLayout::sectorSize);

        if (sector == flash.end())
            return 0xff;

        return static_cast<const juce::uint8*> (sector->second.getData())[address % SimulatedUnitLayout::sectorSize];
    }

    static void writeFlash (std::map<juce::uint32, juce::MemoryBlock>& flash, juce::uint32 address, juce::uint8 byte)
    {
        auto& sector = flash[address / SimulatedUnitLayout::sectorSize * SimulatedUnitLayout::sectorSize];

        if (sector.getSize() != SimulatedUnitLayout::sectorSize)
        {
            sector.setSize (SimulatedUnitLayout::sectorSize);
            sector.fillWith (0xff);
        }

        static_cast<juce::uint8*> (sector.getData())[address % SimulatedUnitLayout::sectorSize] = byte;
    }

    double meterLevel (bool isOutput, int channel, double now) const
    {
        auto pinned = pinnedLevels.find ({ isOutput, channel });

        if (pinned != pinnedLevels.end())
            return pinned->second;

        // A slow swell, offset per channel so that neighbouring meters differ.
        const auto t = meterTime.value_or (now);
        return 0.3 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * t / 8.0 + 0.9 * channel + (isOutput ? 0.5 : 0.0));
    }
};
