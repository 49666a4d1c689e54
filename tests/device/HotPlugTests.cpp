// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedUnits.h"

#include "device/TyxXUInterfaces.h"
#include "simulator/SimulatedBus.h"
#include "simulator/UsbBusChoice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>

using vorn::test::LogCapture;
using vorn::test::makeSimulatedUnit;

namespace
{
/** A list on a simulated bus that delivers on the message thread. */
struct SimulatedList
{
    SimulatedList()
    {
        auto b = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        // The list takes ownership of the bus in the next line; this plain pointer stays valid
        // only as long as the list lives.
        bus = b.get();
        list = std::make_unique<TyxXUInterfaces> (std::move (b));
    }

    SimulatedUsbDevice::Ptr plug (SimulatedUnit::Ptr unit)
    {
        auto device = bus->plug (unit);
        // The arrival is delivered on the message thread, so messages must run before a test can
        // find the unit in the list.
        settle();
        return device;
    }

    void unplug (juce::uint32 location)
    {
        bus->unplug (location);
        settle();
    }

    void settle() { vorn::test::pumpFor (30); }

    SimulatedBus* bus = nullptr;
    std::unique_ptr<TyxXUInterfaces> list;
};
} // namespace

//==============================================================================
TEST (TyxXUInterfacesOnSimulatedBus, GatesAtTheirBoundaries)
{
    // The rows stand in pairs on both sides of a boundary: 0x6F and 0x70, 0x2FFF and 0x3000,
    // 0x481F and 0x4820. The four counts are the requests expected of each kind, where 0 means
    // that this firmware must not be asked.
    struct Case
    {
        juce::uint16 firmware;
        int statusRequests, typesRequests, actualRequests, clockRequests;
        juce::uint8 clockSource;
        const char* name;
    };

    // The simulated unit holds an A module in slot 0 and an H module in slot 1 and
    // runs on clock 2; firmware before 0x70 knows only A modules.
    const Case cases[] = {
        { 0x6F, 1, 0, 0, 0, 1, "Tyx-A2" },
        { 0x70, 0, 1, 0, 0, 1, "Tyx-AH" },
        { 0x2FFF, 0, 1, 0, 0, 1, "Tyx-AH" },
        { 0x3000, 0, 1, 0, 1, 2, "Tyx-AH" },
        { 0x481F, 0, 1, 0, 1, 2, "Tyx-AH" },
        { 0x4820, 0, 1, 1, 1, 2, "Tyx-AH" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("firmware " + juce::String::toHexString (c.firmware).toStdString());
        LogCapture log;
        // Below 0x70 the second slot gets type 1 instead of 9, which is why the first row expects
        // "Tyx-A2" and the others "Tyx-AH".
        auto simulated = makeSimulatedUnit (1, c.firmware, 1, c.firmware < 0x70 ? 1 : 9);
        // Differs from the 1 reported when the clock is not asked for, so the expected value shows
        // whether the unit was really read.
        simulated->setClockSource (2);

        SimulatedList sim;
        auto device = sim.plug (simulated);
        auto unit = sim.list->getCurrentDevice();
        ASSERT_NE (unit, nullptr);
        EXPECT_EQ (unit->getName(), juce::String (c.name));

        // Neither of the expected values, so a call that reports success without filling it in is
        // caught.
        juce::uint8 source = 0;
        EXPECT_TRUE (unit->getClockSource (source).isEmpty());
        EXPECT_EQ (source, c.clockSource);

        // The counts cover everything since the unit was plugged in, including the clock query
        // above, so they have to be read after it.
        EXPECT_EQ (device->countRequests (0x81, 0xA1), c.statusRequests);
        EXPECT_EQ (device->countRequests (0x8A, 0xA1), c.typesRequests);
        EXPECT_EQ (device->countRequests (0x91, 0xA1), c.actualRequests);
        EXPECT_EQ (device->countRequests (0x8B, 0xA1), c.clockRequests);
        EXPECT_FALSE (log.getLines().joinIntoString ("\n").contains ("Error")) << log.getLines().joinIntoString ("\n");
    }
}

TEST (TyxXUInterfacesOnSimulatedBus, ReenumerationIntoFirmwareUpgradeModeKeepsTheLocation)
{
    SimulatedList sim;
    auto simulated = makeSimulatedUnit (0x14a00000);
    sim.plug (simulated);
    ASSERT_EQ (sim.list->getCurrentDevice()->getName(), "Tyx-AT");

    // Changes a unit that is already plugged in; the list learns of it while messages run in
    // settle().
    simulated->setNumConfigurations (1);
    sim.settle();

    // The unit must take the place of its former entry and not appear beside it.
    ASSERT_EQ (sim.list->devices.size(), 1);
    auto unit = sim.list->getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    EXPECT_TRUE (unit->isInDFUMode());
    EXPECT_EQ (unit->deviceInfo->locationId, 0x14a00000u);
    EXPECT_EQ (unit->getName(), "VornTyx");
    EXPECT_EQ (unit->getDFUInterfaceNumber(), 0);

    // Fetched from the bus by location after the change, so the records looked at are those of the
    // device now present there.
    auto device = sim.bus->getDevice (0x14a00000);
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->getRecords().empty()) << "no module request reaches a unit in firmware-upgrade mode";
}

TEST (TyxXUInterfacesOnSimulatedBus, PolledBusDeliversOnlyInPoll)
{
    auto b = std::make_unique<SimulatedBus> (UsbBus::Delivery::polled);
    auto* bus = b.get();
    // Plugged in before the list exists, so the list has to find it in its constructor, without a
    // poll.
    bus->plug (makeSimulatedUnit (1));

    TyxXUInterfaces list (std::move (b));
    EXPECT_EQ (list.devices.size(), 1) << "units present at the start are found at once";

    bus->plug (makeSimulatedUnit (2));
    // Running messages must make no difference here: the second unit stays unknown until poll().
    vorn::test::pumpFor (20);
    EXPECT_EQ (list.devices.size(), 1);

    list.poll();
    EXPECT_EQ (list.devices.size(), 2);
    // The second arrival must not take over as the current unit.
    EXPECT_EQ (list.getCurrentDevice()->deviceInfo->locationId, 1u);
}

TEST (TyxXUInterfacesOnSimulatedBus, RemovedUnitFailsCleanlyAndOutlivesTheList)
{
    LogCapture log;
    // Held by pointer, so that the list and its bus can be destroyed in the middle of the test.
    auto sim = std::make_unique<SimulatedList>();
    sim->plug (makeSimulatedUnit (1));
    // This reference keeps the unit alive after the list has dropped it.
    auto held = sim->list->getCurrentDevice();

    sim->unplug (1);
    EXPECT_EQ (sim->list->getCurrentDevice(), nullptr);

    // Any value will do that a failed read would visibly overwrite; it must still be 7 afterwards.
    juce::uint16 value = 7;
    // The number is -4 written as 32 bits in hexadecimal.
    EXPECT_TRUE (held->readModuleRegister (1, 0, value).startsWith ("Error getting module register: Error fffffffc"));
    EXPECT_EQ (value, 7);

    // From here on the held unit has neither list nor bus behind it; a request must still return
    // an error message.
    sim.reset();
    EXPECT_TRUE (held->resetModule (1).isNotEmpty());
    held = nullptr;
}

TEST (TyxXUInterfacesOnSimulatedBus, WorkerAndMessageThreadTransfersNeverOverlap)
{
    LogCapture log; // keeps the register lines off the console
    SimulatedList sim;
    // The count belongs to the whole process, so overlaps from earlier tests have to be cleared
    // before the worker starts.
    SimulatedUsbDevice::resetProcessOverlapCount();

    auto first = sim.plug (makeSimulatedUnit (1));
    // Keeps each transfer in flight for a while; without the delay, two that are not kept apart
    // might seldom meet.
    first->setLatency (1);

    std::atomic<bool> stop { false };
    std::atomic<int> workerRequests { 0 };

    // A register task on a worker, as the TDM and firmware jobs run, while units
    // come and go and the message thread polls the current unit.
    std::thread worker ([&]
                        {
        while (! stop)
        {
            // The worker holds its own reference during the request, so the unit cannot vanish
            // under it when the list changes.
            if (auto unit = sim.list->getDevice (0))
            {
                juce::uint16 value = 0;
                unit->readModuleRegister (1, 0x02, value);
                ++workerRequests;
            }
        } });

    for (int round = 0; round < 20; ++round)
    {
        // Goes to the bus directly and pumps only briefly, as the helper's longer wait would leave
        // less going on at once. The rounds use locations 2 to 21, and unit 1 stays for the
        // worker.
        auto device = sim.bus->plug (makeSimulatedUnit (2 + (juce::uint32) round));
        device->setLatency (1);
        vorn::test::pumpFor (2);

        if (auto unit = sim.list->getCurrentDevice())
        {
            juce::uint8 peaks[48] = {};
            unit->getRequest (0xA1, 0xA0, 0, peaks, sizeof (peaks), "output peak meters");
        }

        // Selects the last unit listed just before the removal, so that the current unit can be
        // the one that goes.
        sim.list->setCurrentDeviceIndex (sim.list->devices.size() - 1);
        sim.bus->unplug (2 + (juce::uint32) round);
        vorn::test::pumpFor (2);
    }

    // Gives up at the time limit without failing; the check below asks for just one request, so a
    // slow machine still passes.
    vorn::test::pumpUntil ([&]
                           { return workerRequests > 20; },
                           5000);
    // The worker loops until this is set, so it must come before the join. Nothing between the
    // start and the join may return early: destroying a thread that was not joined ends the
    // program.
    stop = true;
    worker.join();

    EXPECT_GT (workerRequests.load(), 0);
    // Shows that transfers did reach the first unit, without which a count of no overlaps would
    // mean nothing.
    EXPECT_GE (first->getMaxInFlight(), 1);
    EXPECT_EQ (SimulatedUsbDevice::getProcessOverlapCount(), 0);
}

TEST (TyxXUInterfacesOnSimulatedBus, DefaultListFindsTheUnitFilesOfTheSimulatorFolder)
{
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // Saved before the list is built, since the units have to be there at the start.
    ASSERT_TRUE (makeSimulatedUnit (0x11, 0x4830, 1, 9)->saveAs (folder.getChildFile ("one.xml")));

    ::setenv (UsbBus::simulatorVariable, folder.getFullPathName().toRawUTF8(), 1);
    {
        // The inner block ends the list and its bus before the folder with the unit files is
        // deleted.
        LogCapture log;
        // The variable has to be set only while the bus is chosen and the list built; it is
        // removed before the first check that could leave the test.
        TyxXUInterfaces list (chooseUsbBus (UsbBus::Delivery::messageThread));
        ::unsetenv (UsbBus::simulatorVariable);

        ASSERT_EQ (list.devices.size(), 1) << "units present at the start are found in the constructor";
        // The description ends in the location in hexadecimal: 0x11 is shown as 11, not as 17.
        EXPECT_EQ (list.getCurrentDevice()->getDescription(), "Tyx-AH  11");
    }
    ::unsetenv (UsbBus::simulatorVariable);
    folder.deleteRecursively();
}
