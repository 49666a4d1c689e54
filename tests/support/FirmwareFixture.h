// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterfaces.h"
#include "simulator/SimulatedBus.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingWorker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vorn::test
{
//==============================================================================
/** One control transfer as the tests compare it. */
struct Transfer
{
    int requestType = 0;
    int request = 0;
    int value = 0;
    int index = 0;
    int length = 0;

    bool operator== (const Transfer& other) const
    {
        return requestType == other.requestType && request == other.request && value == other.value && index == other.index && length == other.length;
    }

    friend std::ostream& operator<< (std::ostream& out, const Transfer& t)
    {
        return out << juce::String::formatted ("{%02x %02x %04x %04x %d}", t.requestType, t.request, t.value, t.index,
                                               t.length);
    }
};

inline std::vector<Transfer> transfersOf (const SimulatedUsbDevice* device)
{
    std::vector<Transfer> out;

    if (device != nullptr)
        for (auto& r : device->getRecords())
            out.push_back ({ r.setup.requestType, r.setup.request, r.setup.value, r.setup.index, r.setup.length });

    return out;
}

inline SimulatedUsbDevice::Ptr simulatedDeviceOf (const TyxXUInterface* unit)
{
    if (unit == nullptr || unit->deviceInfo == nullptr)
        return nullptr;

    return dynamic_cast<SimulatedUsbDevice*> (unit->deviceInfo->device.get());
}

//==============================================================================
/** A unit list on a simulated bus that delivers on the message thread. */
class SimulatedUnitsFixture : public ::testing::Test
{
protected:
    SimulatedUnitsFixture()
    {
        auto simulatedBus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        bus = simulatedBus.get();
        units = std::make_unique<TyxXUInterfaces> (std::move (simulatedBus));
    }

    /** Plugs a unit in at a location and waits until the list has it. */
    SimulatedUsbDevice::Ptr plugUnit (juce::uint32 location, juce::uint8 slot1 = 0, juce::uint8 numConfigurations = 2)
    {
        SimulatedUnit::Ptr unit (new SimulatedUnit());
        unit->setLocationId (location);
        unit->setModule (1, slot1);
        unit->setNumConfigurations (numConfigurations);

        const auto before = units->devices.size();
        auto device = bus->plug (unit);
        EXPECT_TRUE (pumpUntil ([&]
                                { return units->devices.size() > before; }));
        return device;
    }

    /** Pulls every unit out and waits until the list is empty. */
    void unplugAll()
    {
        for (auto& d : bus->getDevices())
            bus->unplug (d);

        EXPECT_TRUE (pumpUntil ([this]
                                { return units->devices.isEmpty(); }));
    }

    SimulatedBus* bus = nullptr;
    std::unique_ptr<TyxXUInterfaces> units;
};

//==============================================================================
/** Files of given sizes in a folder that goes with the test. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::createTempFile ("firmware-tests"))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    juce::File getFile (const juce::String& name) const { return folder.getChildFile (name); }

private:
    const juce::File folder;
};

/** MemoryBlock's own comparison hands memcmp a null pointer for empty blocks. */
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

/** Bytes with a pattern, so that a dropped or moved byte shows. */
inline juce::MemoryBlock patternBytes (size_t size, int seed = 1)
{
    juce::MemoryBlock block (size);

    for (size_t i = 0; i < size; ++i)
        static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) ((i * 7 + (size_t) seed * 31 + (i >> 8)) & 0xff);

    return block;
}
} // namespace vorn::test
