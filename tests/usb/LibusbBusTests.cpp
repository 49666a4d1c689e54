// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/usb/BusRecorder.h"
#include "tests/usb/EmulatedUsb.h"

#include "device/usb/LibusbBus.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using vorn::test::BusRecorder;
using vorn::test::EmulatedUsb;
using vorn::test::LogCapture;
using vorn::test::ScopedEnvironment;
using Delivery = UsbBus::Delivery;

namespace
{
// Builds a simulated unit whose product id and firmware version default to the values in
// EmulatedUsb::Device. Tests keep the returned pointer while the firmware function answers from
// the same unit, so they can change or inspect its state around a transfer.
SimulatedUnit::Ptr makeUnit (juce::uint16 productId = UsbProducts::productIds[0], juce::uint16 firmware = 0x4830)
{
    SimulatedUnit::Ptr unit = new SimulatedUnit();
    unit->setProductId (productId);
    unit->setFirmwareVersion (firmware);
    // The module types request (value 0x8a00) reads this back: the tests expect a single byte
    // 0x01.
    unit->setModule (0, 1); // an A module
    return unit;
}

// Copies the class codes into a vector, so that a failed comparison with a literal list prints
// both sides.
std::vector<juce::uint8> classesOf (UsbDevice& device)
{
    const auto classes = device.getInterfaceClasses();
    return { classes.begin(), classes.end() };
}

// Group size 0 leaves out the spaces, so the eight setup bytes become one string of 16 digits.
juce::String hexOf (const std::array<juce::uint8, 8>& packet)
{
    return juce::String::toHexString (packet.data(), (int) packet.size(), 0);
}

// Ties an emulated USB bus to the bus under test. A test plugs devices into usb, calls startBus(),
// and reads what was reported from recorder. Events that come after the start need waitFor() with
// the same delivery the bus was started with.
class LibusbBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from here and keeps the test body from running, but the members below
        // have been constructed by then, so they must cope with a process that has no emulation.
        if (! usb.isActive())
            GTEST_SKIP() << "needs the usbfs emulation: run under umockdev-wrapper";
    }

    // Devices that are already plugged in are reported to the recorder before this returns. Reset
    // bus before calling it again: the assignment builds the new bus first and destroys an old one
    // only afterwards, so two would exist for a moment.
    LibusbBus& startBus (Delivery delivery = Delivery::messageThread)
    {
        bus = std::make_unique<LibusbBus> (delivery);
        bus->start (recorder);
        return *bus;
    }

    // The message loop delivers for one bus, poll() for the other.
    bool waitFor (std::function<bool()> condition, Delivery delivery = Delivery::messageThread)
    {
        if (delivery == Delivery::messageThread)
            return vorn::test::pumpUntil (condition, 5000);

        // Same limit of five seconds as the pumped branch, so a missing event fails the test
        // instead of hanging it.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        // The condition is tested before the clock, so one that already holds succeeds without a
        // poll.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            // Needs a started bus. Events are delivered inside this call, on the test's own
            // thread, which the thread checks rely on.
            bus->poll();
            juce::Thread::sleep (2);
        }

        return true;
    }

    // Destroyed in reverse: the bus and every device object go before the testbed.
    EmulatedUsb usb;
    LogCapture log;
    // The bus is started with a reference to this recorder, so it must stay declared before bus
    // and thus be destroyed after it. It also keeps the arrived devices alive, hence its place
    // after usb.
    BusRecorder recorder;
    std::unique_ptr<LibusbBus> bus;
};
} // namespace

//==============================================================================
TEST_F (LibusbBusTest, UnitsPresentAtStartAreReportedByStartInProductTableOrder)
{
    // Plugged in as third, first, second, so neither the order of plugging nor that of the ports
    // (1, 2, 5.1) could give the expected order by chance.
    auto third = makeUnit (UsbProducts::productIds[2], 0x4820);
    auto first = makeUnit (UsbProducts::productIds[0], 0x4830);
    auto second = makeUnit (UsbProducts::productIds[1], 0x3000);

    usb.plug (EmulatedUsb::Device::of (*third, { 1 }), EmulatedUsb::answeredBy (third));
    usb.plug (EmulatedUsb::Device::of (*first, { 2 }), EmulatedUsb::answeredBy (first));
    // The second unit sits behind this hub, at port path 5.1. The hub itself must not be reported:
    // only three arrivals are expected.
    usb.plug (EmulatedUsb::Device::hub ({ 5 }));
    usb.plug (EmulatedUsb::Device::of (*second, { 5, 1 }), EmulatedUsb::answeredBy (second));

    // Neither another vendor's device nor an unknown product of ours.
    auto foreign = EmulatedUsb::Device::of (*first, { 3 });
    // Everything else is copied from a real unit, so the vendor id alone has to rule this device
    // out.
    foreign.vendorId = 0x1234;
    usb.plug (foreign);
    auto unknown = EmulatedUsb::Device::of (*first, { 4 });
    unknown.productId = 0x01ff;
    usb.plug (unknown);

    startBus();

    struct Expected
    {
        juce::uint16 release;
        juce::uint32 location;
    };

    // Product table order. The location holds the bus in its top byte, then one hex digit for each
    // port: bus 1, ports 5 and 1 give 0x01510000.
    const Expected expected[] = { { 0x4830, 0x01200000 }, { 0x3000, 0x01510000 }, { 0x4820, 0x01100000 } };

    // Already there when start() returns, without the message loop.
    ASSERT_EQ (recorder.arrived.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("arrival " + std::to_string (i));
        auto& device = *recorder.arrived[i];
        EXPECT_EQ (device.getReleaseNumber(), expected[i].release);
        EXPECT_EQ (device.getLocationId(), expected[i].location);
        EXPECT_EQ (device.getNumConfigurations(), 2);
        EXPECT_EQ (classesOf (device), (std::vector<juce::uint8> { 0x01, 0x01, 0x01, 0xfe }));
    }
}

// Runs one life cycle for each kind of delivery: start on an empty bus, plug, transfer, unplug,
// stop. Each case must leave the bus empty, because the next one asserts that its start reports
// nothing.
TEST_F (LibusbBusTest, ArrivalsAndRemovalsWhileRunning)
{
    struct Case
    {
        const char* name;
        Delivery delivery;
        juce::uint8 port;
    };

    const Case cases[] = { { "message thread", Delivery::messageThread, 6 }, { "polled", Delivery::polled, 7 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Forgets the events of the case before and lets go of its devices, as the checks below
        // count from zero.
        recorder = {};
        startBus (c.delivery);
        ASSERT_TRUE (recorder.arrived.isEmpty());

        auto unit = makeUnit();
        const auto path = usb.plug (EmulatedUsb::Device::of (*unit, { c.port }), EmulatedUsb::answeredBy (unit));

        if (c.delivery == Delivery::polled)
        {
            // The message loop alone delivers nothing to a polled bus.
            vorn::test::pumpFor (200);
            EXPECT_TRUE (recorder.arrived.isEmpty());
        }

        ASSERT_TRUE (waitFor ([&]
                              { return recorder.arrived.size() == 1; },
                              c.delivery));
        UsbDevice::Ptr device = recorder.arrived[0];
        // The first port fills bits 20 to 23: port 6 gives 0x01600000, port 7 gives 0x01700000.
        const auto location = 0x01000000u | ((juce::uint32) c.port << 20);
        EXPECT_EQ (device->getLocationId(), location);
        EXPECT_EQ (recorder.threads[0], juce::Thread::getCurrentThreadId());

        juce::uint8 types = 0;
        EXPECT_EQ (device->controlTransfer (0xa1, 0x01, 0x8a00, 0xa100, &types, 1), 1);
        EXPECT_EQ (types, 0x01);

        usb.unplug (path);
        ASSERT_TRUE (waitFor ([&]
                              { return recorder.removed.size() == 1; },
                              c.delivery));
        EXPECT_EQ (recorder.removed[0], location);
        EXPECT_EQ (recorder.threads[1], juce::Thread::getCurrentThreadId());

        // A unit object that outlives its device fails its transfers cleanly.
        EXPECT_EQ (device->controlTransfer (0xa1, 0x01, 0x8a00, 0xa100, &types, 1), UsbDevice::errorNoDevice);
        EXPECT_TRUE (device->describeLastError().contains ("unplugged"));

        // After stop() nothing more is reported.
        bus->stop();
        // Ports 8 and 9, two above the case's own, stay clear of the ports 6 and 7 that the cases
        // use themselves.
        auto late = makeUnit();
        const auto latePath = usb.plug (EmulatedUsb::Device::of (*late, { (juce::uint8) (c.port + 2) }),
                                        EmulatedUsb::answeredBy (late));
        vorn::test::pumpFor (200);
        // Pumping and polling are both tried, so neither way of delivery can bring the late
        // arrival through.
        bus->poll();
        EXPECT_EQ (recorder.arrived.size(), 1);
        bus.reset();
        // Without this the next case would find the late unit at its start and fail its check for
        // an empty bus.
        usb.unplug (latePath);
    }
}

// The port path, unlike the device address, stays the same across a reconnect, so the location id
// can link the unit before the switch to the one after it.
TEST_F (LibusbBusTest, LocationIdSurvivesTheSwitchIntoFirmwareUpgradeMode)
{
    auto unit = makeUnit();
    usb.plug (EmulatedUsb::Device::hub ({ 3 }));
    const auto path = usb.plug (EmulatedUsb::Device::of (*unit, { 3, 2 }), EmulatedUsb::answeredBy (unit));
    startBus();
    ASSERT_EQ (recorder.arrived.size(), 1);
    EXPECT_EQ (recorder.arrived[0]->getLocationId(), 0x01320000u);

    // The unit's switch request, to its firmware-upgrade interface (the fourth).
    EXPECT_EQ (recorder.arrived[0]->controlTransfer (0x21, 0xf2, 0, 3, nullptr, 0), 0);
    ASSERT_TRUE (unit->isInFirmwareUpgradeMode());

    // It drops off the bus and comes back with one configuration, at a new address.
    usb.unplug (path);
    // Device::of() is evaluated again here, after the switch, so the description now has one
    // configuration and the single interface class 0xfe. Nothing is pumped between unplug and
    // plug, so both events are waiting and must still come out as removal, then arrival.
    usb.plug (EmulatedUsb::Device::of (*unit, { 3, 2 }), EmulatedUsb::answeredBy (unit));

    ASSERT_TRUE (waitFor ([&]
                          { return recorder.arrived.size() == 2; }));
    EXPECT_EQ (recorder.events, juce::StringArray ({ "arrived 1320000", "removed 1320000", "arrived 1320000" }));
    EXPECT_EQ (recorder.arrived[1]->getNumConfigurations(), 1);
    EXPECT_EQ (classesOf (*recorder.arrived[1]), (std::vector<juce::uint8> { 0xfe }));
}

// Sends each request through the device and compares four things: the setup packet on the wire,
// the result, the buffer afterwards, and the interface claims around it.
TEST_F (LibusbBusTest, ControlTransfersLeaveAsSentAndClaimTheirInterfaceForTheRequestOnly)
{
    auto unit = makeUnit();
    // A gain of 33 on input 2 differs from both zero and the 0x5a preset, so the read below can
    // only get it from the unit.
    unit->setMicGain (2, 33);
    unit->setTeds (0, SimulatedUnit::makeMicrophoneTeds());
    const auto path = usb.plug (EmulatedUsb::Device::of (*unit, { 2 }), EmulatedUsb::answeredBy (unit));
    startBus();
    ASSERT_EQ (recorder.arrived.size(), 1);
    auto& device = *recorder.arrived[0];

    struct Case
    {
        const char* name;
        juce::uint8 requestType, request;
        juce::uint16 value, index;
        std::vector<juce::uint8> sent; // host to device
        juce::uint16 readLength;       // device to host
        const char* setup;             // the eight bytes on the wire
        // Bytes moved in the data stage for either direction, so the two-byte register write
        // expects 2; a negative value is an error.
        int result;
        std::vector<juce::uint8> reply;
    };

    const auto teds = SimulatedUnit::makeMicrophoneTeds();
    const auto* tedsBytes = static_cast<const juce::uint8*> (teds.getData());

    const Case cases[] = {
        { "get module types", 0xa1, 0x01, 0x8a00, 0xa100, {}, 1, "a101008a00a10100", 1, { 0x01 } },
        { "set MIC gain 3", 0x21, 0x01, 0x8203, 0xa100, { 20 }, 0, "2101038200a10100", 1, {} },
        { "get MIC gain 2", 0xa1, 0x01, 0x8202, 0xa100, {}, 1, "a101028200a10100", 1, { 33 } },
        { "get TEDS 0", 0xa1, 0x01, 0x8500, 0xa100, {}, 128, "a101008500a18000", 128, { tedsBytes, tedsBytes + 128 } },
        { "write module register", 0x21, 0x01, 0x0312, 0xa400, { 0xef, 0xbe }, 0, "2101120300a40200", 2, {} },
        { "unknown selector stalls", 0xa1, 0x01, 0xee00, 0xa100, {}, 1, "a10100ee00a10100", UsbDevice::errorPipe, { 0x5a } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = usb.getSetupPackets (path).size();

        auto buffer = c.sent;
        // Reads start from a buffer full of 0x5a, which shows whether a transfer wrote to it. For
        // writes the size stays that of the data sent.
        buffer.resize (juce::jmax (c.sent.size(), (size_t) c.readLength), 0x5a);
        const auto length = (juce::uint16) (c.readLength > 0 ? c.readLength : c.sent.size());
        EXPECT_EQ (device.controlTransfer (c.requestType, c.request, c.value, c.index, buffer.data(), length), c.result);

        const auto packets = usb.getSetupPackets (path);
        // Exactly one more packet: a request must be neither repeated nor accompanied by another.
        ASSERT_EQ (packets.size(), before + 1);
        // Setup fields of 16 bits travel low byte first: value 0x8a00, index 0xa100 and length 1
        // become 008a, 00a1 and 0100.
        EXPECT_EQ (hexOf (packets.back()), juce::String (c.setup));

        if (c.readLength > 0)
        {
            EXPECT_EQ (buffer, c.reply); // a stall leaves the preset as it was
        }
    }

    EXPECT_EQ (unit->getMicGain (3), 20);
    // The bytes ef be were sent low byte first, and the low byte of value 0x0312 picks register
    // 0x12.
    EXPECT_EQ (unit->getModuleRegister (0, 0x12), 0xbeef);

    // usbfs wants the addressed interface claimed; it is free again after each request,
    // for another program that talks to the same unit.
    juce::StringArray claims;

    // One pair for each case, the stalled one included: a failed request must release the
    // interface too. The log starts at plugging, so this also shows that starting the bus claims
    // nothing.
    for (size_t i = 0; i < std::size (cases); ++i)
        claims.addArray ({ "claim 0", "release 0" });

    EXPECT_EQ (usb.getInterfaceLog (path), claims);
}

// A device whose node is missing must cost one log line and no more: the units beside it still
// arrive, both at the start and later on.
TEST_F (LibusbBusTest, DeviceThatCannotBeOpenedIsSkippedWithItsCause)
{
    auto broken = makeUnit();
    auto good = makeUnit();
    auto withoutNode = EmulatedUsb::Device::of (*broken, { 1 });
    withoutNode.hasDeviceNode = false;
    usb.plug (withoutNode);
    usb.plug (EmulatedUsb::Device::of (*good, { 2 }), EmulatedUsb::answeredBy (good));

    startBus();
    ASSERT_EQ (recorder.arrived.size(), 1);
    EXPECT_EQ (recorder.arrived[0]->getLocationId(), 0x01200000u);
    EXPECT_EQ (log.count ("USB device 2a4b:101 on bus 1 port 1 skipped: the device has gone or its node "
                          "/dev/bus/usb/001/002 is missing (LIBUSB_ERROR_NO_DEVICE"),
               1)
        << log.getLines().joinIntoString ("\n");

    // The same when it arrives later; the bus goes on working.
    auto lateNode = EmulatedUsb::Device::of (*broken, { 4 });
    lateNode.hasDeviceNode = false;
    usb.plug (lateNode);
    auto late = makeUnit();
    // Plugged in after the broken device, so the second arrival being port 5 shows that port 4 was
    // passed over.
    usb.plug (EmulatedUsb::Device::of (*late, { 5 }), EmulatedUsb::answeredBy (late));

    ASSERT_TRUE (waitFor ([&]
                          { return recorder.arrived.size() == 2; }));
    EXPECT_EQ (recorder.arrived[1]->getLocationId(), 0x01500000u);
    EXPECT_EQ (log.count ("USB device 2a4b:101 on bus 1 port 4 skipped:"), 1);
}

// The control interface, number 0, is taken before the bus starts. The detach switch may win it
// back from a kernel driver, but not from another program, which leaves no driver to detach.
TEST_F (LibusbBusTest, KernelDriverOrAnotherProgramHoldingTheControlInterface)
{
    struct Case
    {
        const char* name;
        const char* detachSwitch;
        bool heldByKernel; // else by another program
        int result;
        const char* lastError;        // contains
        juce::StringArray claims;     // after the requests
        juce::StringArray afterClose; // after the device is let go
        UsbDevice::AccessProblem problem;
    };

    using Problem = UsbDevice::AccessProblem;
    // Refused claims do not appear in the log, so the busy cases list interface 3 only. With the
    // switch on, the driver is detached once, before the first request to interface 0; the second
    // just claims and releases, and "attach 0" follows when the device is closed.
    const Case cases[] = {
        { "kernel, left alone", nullptr, true, UsbDevice::errorBusy, "VORNTYX_DETACH_KERNEL_DRIVER=1", { "claim 3", "release 3" }, { "claim 3", "release 3" }, Problem::heldByKernelDriver },
        { "kernel, switch set to 0", "0", true, UsbDevice::errorBusy, "snd-usb-audio", { "claim 3", "release 3" }, { "claim 3", "release 3" }, Problem::heldByKernelDriver },
        { "kernel, taken over with the switch", "1", true, 1, "", { "claim 3", "release 3", "detach 0", "claim 0", "release 0", "claim 0", "release 0" }, { "claim 3", "release 3", "detach 0", "claim 0", "release 0", "claim 0", "release 0", "attach 0" }, Problem::none },
        { "another program, even with the switch", "1", false, UsbDevice::errorBusy, "in use by another program", { "claim 3", "release 3" }, { "claim 3", "release 3" }, Problem::none },
    };

    juce::uint8 port = 1;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set before the bus starts and, being declared first, restored only at the end of the
        // case, after the device has been let go.
        const ScopedEnvironment environment (LibusbDevice::detachKernelDriverVariable, c.detachSwitch);
        log.clear();
        recorder = {};

        auto unit = makeUnit();
        const auto path = usb.plug (EmulatedUsb::Device::of (*unit, { port }), EmulatedUsb::answeredBy (unit));
        // The increment comes after the port was used for plugging, so name and device agree, and
        // each case gets a port of its own, 1 to 4.
        const auto name = "USB device 2a4b:101 on bus 1 port " + juce::String (port++);

        if (c.heldByKernel)
            usb.holdByKernelDriver (path, 0);
        else
            usb.holdByOtherProgram (path, 0);

        startBus();
        ASSERT_EQ (recorder.arrived.size(), 1);
        auto& device = *recorder.arrived[0];

        // The firmware-upgrade interface has no driver: its requests reach the unit either way.
        EXPECT_EQ (device.controlTransfer (0xa1, 0x03, 0, 3, nullptr, 0), UsbDevice::errorPipe);

        juce::uint8 types = 0x5a;
        EXPECT_EQ (device.controlTransfer (0xa1, 0x01, 0x8a00, 0xa100, &types, 1), c.result);
        // Sent twice on purpose: the outcome must not change, and the log checks below expect one
        // message, not one for each request.
        EXPECT_EQ (device.controlTransfer (0xa1, 0x01, 0x8a00, 0xa100, &types, 1), c.result);
        EXPECT_EQ (usb.getInterfaceLog (path), c.claims);
        // A refused claim must leave the caller's byte at its preset 0x5a.
        EXPECT_EQ (types, c.result == 1 ? 0x01 : 0x5a);
        EXPECT_TRUE (device.describeLastError().contains (c.lastError)) << device.describeLastError();
        EXPECT_EQ (device.getAccessProblem(), c.problem);

        const auto lines = log.getLines().joinIntoString ("\n");

        if (c.result == 1)
        {
            EXPECT_EQ (log.count (name + ": detached the kernel's USB audio driver snd-usb-audio from interface 0"), 1)
                << lines;
        }
        else if (c.heldByKernel)
        {
            // Said once, with the way out.
            EXPECT_EQ (log.count (name + ": interface 0 is held by the kernel's USB audio driver snd-usb-audio"), 1)
                << lines;
            EXPECT_TRUE (lines.contains ("start it with VORNTYX_DETACH_KERNEL_DRIVER=1")) << lines;
        }

        // Letting the device go gives a detached driver its interface back.
        bus.reset();
        // The recorder holds a reference as well, so the device closes only once this is cleared
        // too. The variable device must not be used from here on.
        recorder = {};
        EXPECT_EQ (usb.getInterfaceLog (path), c.afterClose);
        usb.unplug (path);
    }
}
