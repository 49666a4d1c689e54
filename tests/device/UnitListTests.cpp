#include "FakeUsbBus.h"
#include "LogCapture.h"

#include "device/TyxTModule.h"
#include "device/TyxXUInterfaces.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

using vorn::test::FakeUsbBus;
using vorn::test::FakeUsbDevice;
using vorn::test::LogCapture;

namespace
{
/** A device with a small model of the firmware's population controls. */
FakeUsbDevice::Ptr makeDevice (juce::uint32 location, juce::uint16 firmware = 0x4830,
                               std::optional<juce::uint8> population = 0x01, std::optional<juce::uint8> actual = {})
{
    FakeUsbDevice::Ptr device (new FakeUsbDevice (location, firmware));
    device->answer = [population, actual] (const FakeUsbDevice::Transfer& t, juce::uint8* data) -> int
    {
        const auto selector = t.value >> 8;
        const auto reply = selector == 0x91 ? (actual ? actual : population) : population;

        if ((t.requestType & 0x80) == 0)
            return t.length;

        if (! reply)
            return UsbDevice::errorPipe;

        data[0] = *reply;
        return t.length;
    };
    return device;
}

struct ListFixture
{
    ListFixture()
    {
        auto fake = std::make_unique<FakeUsbBus>();
        bus = fake.get();
        pending = std::move (fake);
    }

    TyxXUInterfaces& start()
    {
        list = std::make_unique<TyxXUInterfaces> (std::move (pending));
        return *list;
    }

    FakeUsbBus* bus = nullptr;
    std::unique_ptr<UsbBus> pending;
    std::unique_ptr<TyxXUInterfaces> list;
};

struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

juce::String letterOf (TyxXUInterface* unit)
{
    if (unit == nullptr)
        return "-";

    return juce::String::charToString ((juce::juce_wchar) ('A' + (int) unit->deviceInfo->locationId - 1));
}
} // namespace

//==============================================================================
TEST (TyxXUInterfaces, CurrentUnitOverArrivalRemovalAndChoice)
{
    // Steps: *X present at start, +X plug, =X a second device at X's location, -X
    // unplug, -Z unplug of an unknown device, ^n choose index n.
    struct Case
    {
        const char* steps;
        const char* listed;
        const char* current;
        int selections;
    };

    const Case cases[] = {
        { "*A *B", "AB", "A", 1 },
        { "+A +B", "AB", "A", 1 },
        { "+A +B -A", "B", "B", 2 },
        { "+A +B +C ^1 -C", "AB", "A", 3 },
        { "+A +B +C ^1 -A", "BC", "B", 2 },
        { "+A -A", "", "-", 1 },
        { "+A +B ^1 -Z", "AB", "A", 3 },
        { "+A +B ^5", "AB", "A", 1 },
        { "+A +B ^-1", "AB", "A", 1 },
        { "+A ^0", "A", "A", 1 },
        { "+A =A", "A", "A", 1 },
        { "+A +B +C ^2 -B", "AC", "A", 3 },
        { "+A +B -A -B +C", "C", "C", 3 },
        { "-A", "", "-", 0 },
        { "*A +B -A +A", "BA", "B", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.steps);
        LogCapture log;
        ListFixture f;
        std::map<char, FakeUsbDevice::Ptr> firstDevice; // the device that plugged in last at each location, unless refused

        auto deviceFor = [&] (char letter)
        {
            auto device = makeDevice ((juce::uint32) (letter - 'A' + 1));

            firstDevice[letter] = device;

            return device;
        };

        auto steps = juce::StringArray::fromTokens (c.steps, " ", "");

        for (auto& step : steps)
            if (step[0] == '*')
                f.bus->present.add (deviceFor ((char) step[1]));

        auto& list = f.start();

        for (auto& step : steps)
        {
            const auto letter = (char) step[1];

            switch (step[0])
            {
                case '+':
                    f.bus->plug (deviceFor (letter));
                    break;
                case '=':
                    f.bus->plug (makeDevice ((juce::uint32) (letter - 'A' + 1)));
                    break;
                case '-':
                    f.bus->unplug ((juce::uint32) (letter - 'A' + 1));
                    break;
                case '^':
                    list.setCurrentDeviceIndex (step.substring (1).getIntValue());
                    break;
                default:
                    break;
            }
        }

        juce::String listed;

        for (int i = 0; i < list.devices.size(); ++i)
        {
            listed << letterOf (list.getDevice (i).get());
            EXPECT_EQ (list.getDevice (i)->deviceInfo->device.get(), firstDevice[(char) listed.getLastCharacter()].get())
                << "a listed unit is not replaced by a later device at its location";
        }

        EXPECT_EQ (listed, juce::String (c.listed));
        EXPECT_EQ (letterOf (list.getCurrentDevice().get()), juce::String (c.current));
        EXPECT_EQ (log.count ("Selected Tyx "), c.selections);
        EXPECT_EQ (log.count ("Tyx firmware version "), c.selections);
        EXPECT_EQ (list.getDevice (list.devices.size()), nullptr);
    }
}

TEST (TyxXUInterfaces, SelectionLogsDescriptionAndFirmware)
{
    LogCapture log;
    ListFixture f;
    f.bus->present.add (makeDevice (0x14a00000, 0x4000, 0x95));
    f.start();

    EXPECT_EQ (log.getLines(), (juce::StringArray { "Selected Tyx Tyx-TH  14a00000", "Tyx firmware version 4000" }));
}

TEST (TyxXUInterfaces, ChangeMessagesArriveOnTheMessageThread)
{
    struct Case
    {
        const char* name;
        std::function<void (FakeUsbBus&, TyxXUInterfaces&)> before, change;
        int expected;
    };

    const Case cases[] = {
        { "second unit plugged", [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (2)); },
          1 },
        { "only unit removed", [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.unplug (1); },
          1 },
        { "duplicate location dropped", [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          0 },
        { "choice of the current unit", [] (FakeUsbBus& b, TyxXUInterfaces&)
          { b.plug (makeDevice (1)); },
          [] (FakeUsbBus&, TyxXUInterfaces& l)
          { l.setCurrentDeviceIndex (0); },
          0 },
        { "choice of another unit",
          [] (FakeUsbBus& b, TyxXUInterfaces&)
          {
              b.plug (makeDevice (1));
              b.plug (makeDevice (2));
          },
          [] (FakeUsbBus&, TyxXUInterfaces& l)
          { l.setCurrentDeviceIndex (1); },
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ListFixture f;
        auto& list = f.start();
        ChangeCounter counter;
        list.changeBroadcaster.addChangeListener (&counter);

        c.before (*f.bus, list);
        vorn::test::pumpFor (20);
        counter.count = 0;

        c.change (*f.bus, list);
        EXPECT_EQ (counter.count, 0) << "nothing is delivered inside the change";
        vorn::test::pumpFor (50);
        EXPECT_EQ (counter.count, c.expected);

        list.changeBroadcaster.removeChangeListener (&counter);
    }
}

//==============================================================================
TEST (TyxXUInterfaces, ModulesFollowFirmwareAndCodes)
{
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        std::optional<juce::uint8> population; // the "module types" or "module status" reply; none fails
        std::optional<juce::uint8> actual;     // the "actual module types" reply; none fails
        juce::uint8 types[2], actualTypes[2];
        int slot1FirstInput, slot1FirstOutput;
        juce::uint16 hardwareRevision;
        std::vector<int> selectors;
        const char* name2;
    };

    const Case cases[] = {
        { "status 01: A in slot 0", 0x6F, 0x01, {}, { 1, 0 }, { 1, 0 }, 4, 2, 0, { 0x81 }, "Tyx-A1" },
        { "status 02: A in slot 1", 0x6F, 0x02, {}, { 0, 1 }, { 0, 1 }, 0, 0, 0, { 0x81 }, "Tyx-A1" },
        { "status 00: two A", 0x6F, 0x00, {}, { 1, 1 }, { 1, 1 }, 4, 2, 0, { 0x81 }, "Tyx-A2" },
        { "status 03: empty", 0x6F, 0x03, {}, { 0, 0 }, { 0, 0 }, 0, 0, 0, { 0x81 }, "VornTyx" },
        { "status fails", 0x6F, {}, {}, { 0, 0 }, { 0, 0 }, 0, 0, 0, { 0x81 }, "VornTyx" },
        { "types 95 at 0x70", 0x70, 0x95, {}, { 5, 9 }, { 5, 9 }, 10, 10, 0, { 0x8A }, "Tyx-TH" },
        { "types 95 at 0x4000", 0x4000, 0x95, {}, { 5, 9 }, { 5, 9 }, 10, 10, 0x4000, { 0x8A }, "Tyx-TH" },
        { "types 41 at 0x2fff", 0x2FFF, 0x41, {}, { 1, 4 }, { 1, 4 }, 4, 2, 0, { 0x8A }, "Tyx-AL" },
        { "types 41 at 0x3000", 0x3000, 0x41, {}, { 1, 4 }, { 1, 4 }, 4, 2, 0x3000, { 0x8A }, "Tyx-AL" },
        { "actual 96 at 0x4820", 0x4820, 0x95, 0x96, { 5, 9 }, { 6, 9 }, 10, 10, 0x4000, { 0x8A, 0x91 }, "Tyx-TH" },
        { "actual fails at 0x4820", 0x4820, 0x51, {}, { 1, 5 }, { 1, 5 }, 4, 2, 0x4000, { 0x8A, 0x91 }, "Tyx-AT" },
        { "code 8 is a plain module", 0x4830, 0x18, 0x18, { 0, 1 }, { 0, 1 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "Tyx-A1" },
        { "codes 10 and 12", 0x4830, 0xCA, 0xCA, { 0, 0 }, { 0, 0 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "VornTyx" },
        { "types fail", 0x4830, {}, 0x97, { 0, 0 }, { 0, 0 }, 0, 0, 0x4000, { 0x8A, 0x91 }, "VornTyx" },
        { "T codes 6 and 11", 0x4830, 0xB6, 0xB6, { 6, 11 }, { 6, 11 }, 10, 10, 0x4000, { 0x8A, 0x91 }, "Tyx-TT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        ListFixture f;
        auto device = makeDevice (7, c.firmware, c.population, c.actual);

        if (! c.actual)
        {
            // Fail only the actual-types request.
            auto inner = device->answer;
            device->answer = [inner] (const FakeUsbDevice::Transfer& t, juce::uint8* data)
            { return (t.value >> 8) == 0x91 ? (int) UsbDevice::errorPipe : inner (t, data); };
        }

        f.bus->present.add (device);
        auto& list = f.start();
        auto unit = list.getCurrentDevice();
        ASSERT_NE (unit, nullptr);
        ASSERT_EQ (unit->modules.size(), 2);

        for (int slot = 0; slot < 2; ++slot)
        {
            auto* module = unit->modules[slot];
            EXPECT_EQ (module->slot, slot);
            EXPECT_EQ (module->getType(), c.types[slot]) << "slot " << slot;
            EXPECT_EQ (module->actualType, c.actualTypes[slot]) << "slot " << slot;
            EXPECT_EQ (module->hardwareRevision, c.hardwareRevision) << "slot " << slot;
        }

        EXPECT_EQ (unit->modules[0]->firstInput, 0);
        EXPECT_EQ (unit->modules[0]->firstOutput, 0);
        EXPECT_EQ (unit->modules[1]->firstInput, c.slot1FirstInput);
        EXPECT_EQ (unit->modules[1]->firstOutput, c.slot1FirstOutput);
        EXPECT_EQ (unit->getName(), juce::String (c.name2));

        std::vector<int> selectors;

        for (auto& t : device->getTransfers())
        {
            selectors.push_back (t.value >> 8);
            EXPECT_EQ (t.index, 0xA100);
            EXPECT_EQ (t.requestType, 0xA1);
        }

        EXPECT_EQ (selectors, c.selectors);

        if (! c.population)
        {
            EXPECT_EQ (log.count ("Error getting module "), 1) << "the failed population request is logged";
        }
    }
}

TEST (TyxXUInterfaces, TModuleNumbersFollowTheAModule)
{
    ListFixture f;
    f.bus->present.add (makeDevice (7, 0x4830, 0x51));
    auto& list = f.start();
    auto* t = list.getCurrentDevice()->modules[1];
    EXPECT_EQ (t->firstInput, 4);
    EXPECT_EQ (t->firstOutput, 2);
    EXPECT_EQ (t->firstInput + t->numInputs - 1, 13);
    EXPECT_EQ (t->firstOutput + t->numOutputs - 1, 11);
    EXPECT_NE (dynamic_cast<TyxTModule*> (t), nullptr);
}

TEST (TyxXUInterfaces, UnitInFirmwareUpgradeModeGetsNoModuleRequest)
{
    ListFixture f;
    auto device = makeDevice (7, 0x4830, 0x95, 0x95);
    device->numConfigurations = 1;
    f.bus->present.add (device);
    auto& list = f.start();

    auto unit = list.getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    EXPECT_TRUE (unit->isInDFUMode());
    EXPECT_EQ (unit->getName(), "VornTyx");
    EXPECT_EQ (unit->modules.size(), 2);
    EXPECT_EQ (unit->modules[0]->numInputs + unit->modules[1]->numInputs, 0);
    EXPECT_TRUE (device->getTransfers().empty());
}

//==============================================================================
TEST (TyxXUInterfaces, RemovedUnitStaysValidForItsHolder)
{
    LogCapture log;
    ListFixture f;
    auto& list = f.start();
    f.bus->plug (makeDevice (1));

    auto held = list.getCurrentDevice();
    f.bus->unplug (1);
    EXPECT_EQ (list.getCurrentDevice(), nullptr);

    juce::uint8 gain = 3;
    EXPECT_EQ (held->setRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0"), "Error setting MIC gain 0: Error fffffffc");
    EXPECT_TRUE (log.getLines().contains ("Error setting MIC gain 0: Error fffffffc"));

    // The list goes first; the unit must not touch it when it is released later.
    f.list.reset();
    EXPECT_TRUE (held->setRequest (0xA1, 0x82, 0, &gain, 1, "MIC gain 0").isNotEmpty());
    held = nullptr;
}

TEST (TyxXUInterfaces, WorkerAndMessageThreadTransfersNeverOverlap)
{
    LogCapture log; // keeps the register lines off the console
    auto detector = std::make_shared<FakeUsbDevice::OverlapDetector>();
    auto device = [&detector] (juce::uint32 location)
    {
        auto d = makeDevice (location, 0x4830, 0x95, 0x95);
        d->detector = detector;
        d->latencyMs = 1;
        return d;
    };

    ListFixture f;
    auto& list = f.start();
    f.bus->plug (device (1));

    std::atomic<bool> stop { false };
    std::atomic<int> workerRequests { 0 };

    std::thread worker ([&]
                        {
        while (! stop)
        {
            if (auto unit = list.getCurrentDevice())
            {
                juce::uint16 value = 0;
                unit->readModuleRegister (0, 0x10, value);
                ++workerRequests;
            }
            else
            {
                std::this_thread::yield();
            }
        } });

    for (int round = 0; round < 30; ++round)
    {
        f.bus->plug (device (2 + (juce::uint32) round % 3));
        list.setCurrentDeviceIndex (list.devices.size() - 1);
        vorn::test::pumpFor (1);
        f.bus->unplug (2 + (juce::uint32) (round + 1) % 3);
    }

    vorn::test::pumpUntil ([&]
                           { return workerRequests > 10; },
                           5000);
    stop = true;
    worker.join();

    EXPECT_GT (workerRequests.load(), 0);
    EXPECT_GT (detector->transfers.load(), workerRequests.load());
    EXPECT_EQ (detector->overlaps.load(), 0);
}
