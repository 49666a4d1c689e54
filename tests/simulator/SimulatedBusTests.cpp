// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedBus.h"
#include "simulator/UsbBusChoice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
// Keeps what the bus reports as short strings in delivery order, so a test can compare a whole run
// with one line: "+" for an arrival, "-" for a removal and "!" for a refusal, each followed by the
// location in hex. The three callbacks all go through note(), which also checks the thread.
struct Recorder : public UsbBus::Listener
{
    std::vector<juce::String> events;
    // These references keep a device object alive after its removal, so tests can still inspect
    // it. A test that counts released resources has to clear the array first.
    juce::Array<UsbDevice::Ptr> arrived;
    // Sticky: one callback off the message thread sets it for the rest of the test.
    bool offMessageThread = false;

    void usbDeviceArrived (UsbDevice::Ptr device) override
    {
        // The unsigned location is widened to 64 bits, so a high bit is not read as a sign. Hex is
        // written without leading zeros: 0x0a000000 becomes "a000000".
        note ("+" + juce::String::toHexString ((juce::int64) device->getLocationId()));
        arrived.add (device);
    }

    void usbDeviceRemoved (juce::uint32 locationId) override
    {
        note ("-" + juce::String::toHexString ((juce::int64) locationId));
    }

    void usbDeviceRefused (juce::uint32 locationId, UsbDevice::AccessProblem problem) override
    {
        // Every refusal these tests provoke is a missing permission; one for another reason fails
        // the test here but is still recorded.
        EXPECT_EQ (problem, UsbDevice::AccessProblem::noPermission);
        note ("!" + juce::String::toHexString ((juce::int64) locationId));
    }

    void note (const juce::String& event)
    {
        // The check is also false when no message manager exists at all, so that counts as being
        // off the thread.
        offMessageThread = offMessageThread || ! juce::MessageManager::existsAndIsCurrentThread();
        events.push_back (event);
    }

    juce::String joined() const
    {
        // Events are separated by single spaces, giving for instance "+1000 +2000 -1000"; with no
        // events the result is empty.
        juce::StringArray all;

        for (auto& e : events)
            all.add (e);

        return all.joinIntoString (" ");
    }
};

// Each call builds a separate unit, not yet on any bus. Tests vary the location to tell units
// apart in the recorded events, and the product id to test ordering and filtering.
SimulatedUnit::Ptr makeUnit (juce::uint32 locationId, juce::uint16 productId = 0x0101)
{
    SimulatedUnit::Ptr unit = new SimulatedUnit();
    unit->setModule (0, 1);
    unit->setLocationId (locationId);
    unit->setProductId (productId);
    return unit;
}

// USB request type for a class request to an interface, from host to device. The 0xa1 used in the
// other transfers is the same with the direction bit set, device to host.
constexpr juce::uint8 setCur = 0x21;
} // namespace

//==============================================================================
TEST (SimulatedBus, StartReportsPresentUnitsInProductOrder)
{
    SimulatedBus bus (UsbBus::Delivery::messageThread);
    bus.plug (makeUnit (0x11, 0x0103));
    bus.plug (makeUnit (0x22, 0x0101));
    bus.plug (makeUnit (0x33, 0x9999)); // not one of ours
    bus.plug (makeUnit (0x44, 0x0101));

    Recorder recorder;
    bus.start (recorder);
    // Product 0x0101 sorts ahead of 0x0103, so 22 and 44 precede 11 although 11 was plugged first.
    // The unit with product 0x9999 gives no event, not even a refusal.
    EXPECT_EQ (recorder.joined(), "+22 +44 +11") << "before start returns";
    bus.stop();
}

TEST (SimulatedBus, HostAccessDecidesWhatTheHostCanReach)
{
    SimulatedBus bus (UsbBus::Delivery::polled);
    auto held = makeUnit (0x11);
    held->setHostAccess (SimulatedUnit::HostAccess::kernelDriver);
    auto locked = makeUnit (0x22);
    locked->setHostAccess (SimulatedUnit::HostAccess::noPermission);
    bus.plug (held);
    bus.plug (locked);

    // The unit that may not be opened is refused, at start and later, and its removal told.
    Recorder recorder;
    // The first two units are reported by start() itself; the late one needs a poll. The
    // kernel-held unit still arrives as usual, since only some of its transfers are blocked.
    bus.start (recorder);
    auto late = makeUnit (0x44);
    late->setHostAccess (SimulatedUnit::HostAccess::noPermission);
    bus.plug (late);
    bus.poll();
    // A refused unit never arrived, yet its removal is reported, so a listener must accept a "-"
    // without an earlier "+".
    bus.unplug (0x44);
    bus.poll();
    EXPECT_EQ (recorder.joined(), "+11 !22 !44 -44");

    // The kernel's driver holds the audio control interface: the extension units'
    // requests fail as busy, the firmware-upgrade interface still answers.
    auto& device = *recorder.arrived[0];
    juce::uint8 types = 0;
    // The kernel's hold shows only once a transfer has failed with busy, so the problem is none
    // here and heldByKernelDriver after the next request.
    EXPECT_EQ (device.getAccessProblem(), UsbDevice::AccessProblem::none);
    EXPECT_EQ (device.controlTransfer (0xa1, 0x01, 0x8a00, 0xa100, &types, 1), UsbDevice::errorBusy);
    EXPECT_EQ (device.getAccessProblem(), UsbDevice::AccessProblem::heldByKernelDriver);
    EXPECT_TRUE (device.describeLastError().contains ("snd-usb-audio")) << device.describeLastError();
    // The low byte of the index selects the interface, here 3, where the failing request had 0.
    // Only busy is ruled out; the result may be something else.
    EXPECT_NE (device.controlTransfer (0xa1, 0x03, 0, 3, &types, 1), UsbDevice::errorBusy);
    bus.stop();
}

TEST (SimulatedBus, DeliversAsTheDeliverySays)
{
    for (auto delivery : { UsbBus::Delivery::messageThread, UsbBus::Delivery::polled })
    {
        const auto name = delivery == UsbBus::Delivery::polled ? "polled" : "message thread";
        SimulatedBus bus (delivery);
        Recorder recorder;
        bus.start (recorder);

        auto first = bus.plug (makeUnit (0x1000));
        bus.plug (makeUnit (0x2000));
        // The unit leaves before its arrival was delivered. The pair must not cancel out: the
        // listener still gets both events, in order.
        bus.unplug (0x1000u);
        EXPECT_TRUE (recorder.events.empty()) << name << ": nothing before the loop or poll";

        if (delivery == UsbBus::Delivery::polled)
        {
            vorn::test::pumpFor (50);
            EXPECT_TRUE (recorder.events.empty()) << name << ": the message loop does not deliver";
            bus.poll();
        }
        else
        {
            // The wait ends at three events or when it gives up; the comparison below catches a
            // shortfall.
            vorn::test::pumpUntil ([&]
                                   { return recorder.events.size() >= 3; });
        }

        EXPECT_EQ (recorder.joined(), "+1000 +2000 -1000") << name;
        EXPECT_FALSE (recorder.offMessageThread) << name;
        EXPECT_EQ (bus.getDevices().size(), 1) << name;

        juce::uint8 byte = 0;
        // The device object outlives its unplugging because this test holds a reference, and its
        // transfers then fail with errorNoDevice.
        EXPECT_EQ (first->controlTransfer (0xa1, 0x01, 0x8200, 0xa100, &byte, 1), UsbDevice::errorNoDevice) << name;
        bus.stop();
    }
}

TEST (SimulatedBus, NothingIsReportedAfterStop)
{
    SimulatedBus bus (UsbBus::Delivery::messageThread);
    Recorder recorder;
    bus.start (recorder);
    // This arrival is still waiting for the message loop when stop() is called, so stop() has to
    // keep pending events from being delivered as well as later ones from being recorded.
    bus.plug (makeUnit (0x1000));
    bus.stop();
    bus.plug (makeUnit (0x2000));

    // Running the loop gives a leftover message its chance to arrive; without it the check would
    // pass trivially.
    vorn::test::pumpFor (100);
    EXPECT_TRUE (recorder.events.empty());
}

TEST (SimulatedBus, UnitReenumeratesIntoAndOutOfUpgradeModeUnderItsLocation)
{
    SimulatedBus bus (UsbBus::Delivery::polled);
    auto unit = makeUnit (0x14a00000);
    auto device = bus.plug (unit);
    Recorder recorder;
    bus.start (recorder);

    // The host's switch request, sent to the firmware-upgrade interface.
    const auto dfuInterface = (juce::uint16) device->getInterfaceClasses().indexOf (0xfe);
    // The request carries no data, so success is a count of 0 bytes.
    ASSERT_EQ (device->controlTransfer (setCur, 0xf2, 0, dfuInterface, nullptr, 0), 0);
    bus.poll();

    EXPECT_EQ (recorder.joined(), "+14a00000 -14a00000 +14a00000");
    ASSERT_EQ (recorder.arrived.size(), 2);
    // One configuration marks upgrade mode, two the normal mode. The switch yields a new device
    // object at the same location, so a listener has to take up the new one and drop the old.
    EXPECT_EQ (recorder.arrived[1]->getNumConfigurations(), 1);
    EXPECT_EQ (recorder.arrived[1]->getLocationId(), 0x14a00000u);
    EXPECT_TRUE (device->isUnplugged()) << "the old device is gone";

    // Changing the unit directly re-enumerates it just as the host's request did, and again the
    // listener hears of it in poll().
    unit->setNumConfigurations (2);
    bus.poll();
    EXPECT_EQ (recorder.joined(), "+14a00000 -14a00000 +14a00000 -14a00000 +14a00000");
    EXPECT_EQ (recorder.arrived.getLast()->getNumConfigurations(), 2);
    bus.stop();
}

//==============================================================================
namespace
{
struct BusFolderTest : public ::testing::Test
{
    // Supplies an unused name for the folder. It must be declared before folder, which is
    // initialised from it.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    // The contents have to go too: the temporary file's own destructor deletes a file or an empty
    // folder, but not a filled one.
    void TearDown() override { folder.deleteRecursively(); }

    // Writes a unit's XML into the folder and drops the unit again; the bus builds its own from
    // the file. EXPECT is used because ASSERT cannot return from a function that has a result.
    juce::File addUnit (const juce::String& name, juce::uint16 firmware = 0x4830)
    {
        SimulatedUnit::Ptr unit = new SimulatedUnit();
        unit->setModule (0, 1);
        unit->setFirmwareVersion (firmware);
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (unit->toXml()));
        return file;
    }

    // The location depends on the file name alone, so a file that is removed and put back, or
    // rewritten, returns under the same location.
    static juce::String loc (const juce::String& name)
    {
        return juce::String::toHexString ((juce::int64) SimulatedUnit::locationIdForFileName (name));
    }
};
} // namespace

TEST_F (BusFolderTest, FilesPlugAndUnplugUnits)
{
    addUnit ("first.xml");
    SimulatedBus bus (UsbBus::Delivery::messageThread, folder);
    Recorder recorder;
    bus.start (recorder);
    EXPECT_EQ (recorder.joined(), "+" + loc ("first.xml"));

    addUnit ("second.xml", 0x4820);
    // Neither the dot file nor the text file may give an event. The final count of three, one for
    // each change to first.xml and second.xml, confirms it.
    addUnit (".hidden.xml");
    folder.getChildFile ("notes.txt").replaceWithText ("not a unit");
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.events.size() >= 2; }));
    EXPECT_EQ (recorder.events[1], "+" + loc ("second.xml"));
    EXPECT_EQ (recorder.arrived[1]->getReleaseNumber(), 0x4820);

    folder.getChildFile ("first.xml").deleteFile();
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.events.size() >= 3; }));
    EXPECT_EQ (recorder.events[2], "-" + loc ("first.xml"));

    // Leaves time for a stray or repeated event to show up before the total is checked.
    vorn::test::pumpFor (100);
    EXPECT_EQ (recorder.events.size(), 3u) << recorder.joined();
    bus.stop();
}

TEST_F (BusFolderTest, PolledBusReadsTheFolderInPoll)
{
    SimulatedBus bus (UsbBus::Delivery::polled, folder);
    Recorder recorder;
    bus.start (recorder);

    addUnit ("late.xml");
    // The message loop runs, yet the new file goes unnoticed until poll(), as a polled bus does
    // its folder reading there.
    vorn::test::pumpFor (50);
    EXPECT_TRUE (recorder.events.empty());

    bus.poll();
    EXPECT_EQ (recorder.joined(), "+" + loc ("late.xml"));
    bus.stop();
}

TEST_F (BusFolderTest, AnotherProcessSwitchingTheUnitReenumeratesIt)
{
    const auto file = addUnit ("unit.xml");
    SimulatedBus bus (UsbBus::Delivery::messageThread, folder);
    Recorder recorder;
    bus.start (recorder);

    // The other process's unit object on the same file.
    juce::String error;
    auto other = SimulatedUnit::openFile (file, error);
    ASSERT_NE (other, nullptr) << error;

    // The bus's unit has to pick up the new gain from the file without leaving the bus, so the
    // event count stays at the one arrival.
    other->setMicGain (2, 9);
    vorn::test::pumpFor (150);
    EXPECT_EQ (recorder.events.size(), 1u) << "a control change is no re-enumeration: " << recorder.joined();
    EXPECT_EQ (bus.getDeviceForFile ("unit.xml")->getUnit().getMicGain (2), 9);

    // The configuration count is what the host sees at enumeration, so this change gives a removal
    // and an arrival: 1 + 2 = 3 events.
    other->setNumConfigurations (1);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.events.size() >= 3; }));
    EXPECT_EQ (recorder.joined(), "+" + loc ("unit.xml") + " -" + loc ("unit.xml") + " +" + loc ("unit.xml"));
    EXPECT_EQ (recorder.arrived.getLast()->getNumConfigurations(), 1);
    bus.stop();
}

TEST_F (BusFolderTest, BrokenFileIsPluggedInOnceMended)
{
    SimulatedBus bus (UsbBus::Delivery::messageThread, folder);
    Recorder recorder;
    bus.start (recorder);

    const auto file = folder.getChildFile ("draft.xml");
    // The version is not a number, so the file does not load. The listener is told nothing, not
    // even a refusal.
    file.replaceWithText ("<SimulatedUnit firmwareVersion='new'/>");
    vorn::test::pumpFor (150);
    EXPECT_TRUE (recorder.events.empty());

    // The same name is read again after the rewrite. A file with this single attribute is enough
    // for a unit.
    file.replaceWithText ("<SimulatedUnit firmwareVersion='0x4830'/>");
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! recorder.events.empty(); }));
    EXPECT_EQ (recorder.joined(), "+" + loc ("draft.xml"));
    bus.stop();
}

TEST_F (BusFolderTest, ReplugsLeaveNoUnitOrDescriptorBehind)
{
    // Each unit holds its file's lock open: a unit that left and stayed referenced
    // would show up as one more descriptor per cycle.
    auto openDescriptors = []
    { return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories); };

    SimulatedBus bus (UsbBus::Delivery::messageThread, folder);
    Recorder recorder;
    bus.start (recorder);

    const auto file = addUnit ("replug.xml");
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return recorder.events.size() == 1; }));
    // Taken with the unit plugged in, the state each cycle ends in, so both counts cover the same
    // set of open files.
    const auto before = openDescriptors();
    constexpr int cycles = 100;

    for (int i = 0; i < cycles; ++i)
    {
        // Without the .xml ending the file no longer counts as a unit, so a rename acts as an
        // unplug.
        ASSERT_TRUE (file.moveFileTo (folder.getChildFile ("replug.off")));
        // Each half of the cycle must be seen before the next begins; a name that goes and returns
        // quickly need not be taken for a removal, and the event count would fall short.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return bus.getDeviceForFile ("replug.xml") == nullptr; }));
        ASSERT_TRUE (folder.getChildFile ("replug.off").moveFileTo (file));
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return bus.getDeviceForFile ("replug.xml") != nullptr; }));
    }

    // The device can be on the bus before its arrival is delivered, so the last events are waited
    // for: 1 + 2 * 100 = 201.
    vorn::test::pumpUntil ([&]
                           { return recorder.events.size() == 1 + 2 * cycles; });
    EXPECT_EQ (recorder.events.size(), (size_t) (1 + 2 * cycles));

    // The listener's own device references are the only ones left to drop.
    recorder.arrived.clear();
    EXPECT_EQ (openDescriptors(), before);
    bus.stop();
}

//==============================================================================
TEST_F (BusFolderTest, DefaultBusIsSimulatedWhenTheVariableNamesAFolder)
{
    addUnit ("demo.xml");
    ::setenv (UsbBus::simulatorVariable, folder.getFullPathName().toRawUTF8(), 1);
    // The variable is read in this call. It is unset right after, before start(), so the bus must
    // have kept the folder, and the second choice below runs without it.
    auto simulated = chooseUsbBus (UsbBus::Delivery::polled);
    ::unsetenv (UsbBus::simulatorVariable);

    Recorder recorder;
    simulated->start (recorder);
    EXPECT_EQ (recorder.joined(), "+" + loc ("demo.xml"));

    // The program's and the library's bus run for days: its devices, those plugged in
    // later included, answer without keeping a record of every transfer.
    auto& bus = dynamic_cast<SimulatedBus&> (*simulated);
    auto later = bus.plug (makeUnit (0x0b000000));

    for (auto& device : { bus.getDeviceForFile ("demo.xml"), later })
    {
        ASSERT_NE (device, nullptr);
        juce::uint8 gain = 0;
        EXPECT_EQ (device->controlTransfer (0xa1, 0x01, 0x8200, 0xa100, &gain, 1), 1) << "mic gain of input 0";
        EXPECT_TRUE (device->getRecords().empty());
    }

    simulated->stop();

    auto real = chooseUsbBus (UsbBus::Delivery::polled);
    ASSERT_NE (real, nullptr);
    // Either outcome is accepted: a bus that is not simulated, or a simulated one with no folder
    // set.
    EXPECT_EQ (dynamic_cast<SimulatedBus*> (real.get()) == nullptr || dynamic_cast<SimulatedBus*> (real.get())->getFolder() == juce::File(), true)
        << "without the variable no folder is read";
}

// A worker switching a unit in and out of its upgrade mode while the bus is busy with
// plugging on this thread: nothing deadlocks, and every switch reaches the listener.
TEST (SimulatedBus, UnitsChangingOnAWorkerWhileOthersComeAndGo)
{
    SimulatedBus bus (UsbBus::Delivery::polled);
    auto unit = makeUnit (0x0a000000);
    bus.plug (unit);
    Recorder recorder;
    bus.start (recorder);

    std::atomic<bool> done { false };
    std::thread worker ([&]
                        {
                            // The value alternates 1, 2, 1, 2 so that every call is a real change.
                            // The last, i = 49, sets 2, which the final check relies on.
                            for (int i = 0; i < 50; ++i)
                                unit->setNumConfigurations ((juce::uint8) (i % 2 == 0 ? 1 : 2));

                            done = true; });

    // Runs for as long as the worker does, with a fresh location each time, so these events never
    // match the string counted below.
    for (juce::uint32 n = 1; ! done; ++n)
    {
        bus.plug (makeUnit (n));
        bus.unplug (n);
        bus.poll();
    }

    worker.join();
    // Picks up switches made after the loop's last poll; without it the count could fall short of
    // 50.
    bus.poll();

    const auto reenumerations = std::count (recorder.events.begin(), recorder.events.end(), juce::String ("-a000000"));
    EXPECT_EQ (reenumerations, 50);
    EXPECT_EQ (bus.getDevice (0x0a000000)->getNumConfigurations(), 2);
    bus.stop();
}

// One unit plugged and unplugged from two threads at once: whatever the order, a unit
// with a device on the bus is listened to, so that a change it makes reaches the host.
TEST (SimulatedBus, AUnitOnTheBusIsListenedToWhateverTheOrderOfPlugs)
{
    // The interleaving differs from run to run, so the race is repeated with a new bus and unit
    // each round.
    for (int round = 0; round < 20; ++round)
    {
        SimulatedBus bus (UsbBus::Delivery::polled);
        auto unit = makeUnit (0x0b000000);

        std::thread keeper ([&]
                            {
                                for (int i = 0; i < 50; ++i)
                                    bus.plug (unit); });

        std::thread visitor ([&]
                             {
                                 // Unplugs by device, not by location: all devices here share one
                                 // location, and the visitor must remove only the one it just
                                 // added.
                                 for (int i = 0; i < 200; ++i)
                                     bus.unplug (bus.plug (unit)); });

        keeper.join();
        visitor.join();

        // The keeper's 50 remain and the visitor's 200 are gone. One unit can thus stand behind
        // many devices, and a single change to it must reach all of them.
        ASSERT_EQ (bus.getDevices().size(), 50) << round;
        unit->setFirmwareVersion (0x4900);

        for (auto& device : bus.getDevices())
            ASSERT_EQ (device->getReleaseNumber(), 0x4900) << round;
    }
}

// The unit's own writes replace its file in place: the folder watch sees the name go
// and come back, and must not take that for a removal. A file removed while the unit
// writes stays removed, and its unit leaves.
TEST_F (BusFolderTest, WritesKeepTheUnitPluggedAndARemovalStays)
{
    const auto file = addUnit ("unit.xml");
    SimulatedBus bus (UsbBus::Delivery::polled, folder);
    Recorder recorder;
    bus.start (recorder);
    auto device = bus.getDeviceForFile ("unit.xml");
    ASSERT_NE (device, nullptr);

    for (int i = 0; i < 200; ++i)
    {
        // Successive gains for one input differ, for example 1, 5, 9 for input 1, so the writes
        // keep changing the unit's state.
        device->getUnit().setMicGain (i % 4, (juce::uint8) (i % 50));

        if (i % 10 == 0)
            bus.poll();
    }

    bus.poll();
    // The same object, not merely a device of the same name: a removal and return would have
    // created a new one.
    EXPECT_EQ (bus.getDeviceForFile ("unit.xml"), device);
    EXPECT_EQ (recorder.joined(), "+" + loc ("unit.xml"));

    std::thread job ([&]
                     {
                         for (int i = 0; i < 200; ++i)
                             device->getUnit().setMicGain (i % 4, (juce::uint8) (i % 50)); });

    // Lets the writes get going, so that the deletion is likely to fall among them. A later write
    // must not bring the file back.
    juce::Thread::sleep (2);
    EXPECT_TRUE (file.deleteFile());
    job.join();
    // Polled only after the writer has ended, so the checks below see the final state of the
    // folder.
    bus.poll();

    EXPECT_FALSE (file.exists());
    EXPECT_EQ (bus.getDeviceForFile ("unit.xml"), nullptr);
    EXPECT_EQ (recorder.joined(), "+" + loc ("unit.xml") + " -" + loc ("unit.xml"));
    // Temporary files used for replacing the unit's file must not be left behind, even when the
    // target was deleted midway.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.tmp*"), 0);
    bus.stop();
}
