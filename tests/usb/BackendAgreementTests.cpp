// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/usb/BusRecorder.h"
#include "tests/usb/EmulatedUsb.h"

#include "device/TyxTModule.h"
#include "device/TyxXUInterfaceUsb.h"
#include "device/TyxXUInterfaces.h"
#include "device/usb/LibusbBus.h"
#include "simulator/SimulatedUsbDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vorn::test::BusRecorder;
using vorn::test::EmulatedUsb;
using vorn::test::LogCapture;

namespace
{
// These tests run the unit classes against a simulated device and against libusb on emulated
// usbfs, and check that both behave alike. A table of operations runs through an interface built
// on each backend, and the texts and the raw setup packets are compared. Two further tests let the
// unit list find the emulated unit itself, then remove the unit or make it leave during a request.
// Each backend answers from a firmware model made by the same helper. The emulation has to exist,
// and the unit be plugged in, before a bus or list starts, and the tests skip themselves outside
// the mock environment.
constexpr juce::uint32 locationAtPort2 = 0x01200000;

// An A module in slot 0, a T module in slot 1, with a data sheet on input 0; the
// location id is the one the libusb backend derives for bus 1, port 2.
SimulatedUnit::Ptr makeUnit()
{
    // The module types given here come back in several expected texts. Slot 0 holds type 1 and
    // slot 1 type 6, which the unit reports as one byte with slot 0 in the low half: 0x61.
    SimulatedUnit::Ptr unit = new SimulatedUnit();
    unit->setFirmwareVersion (0x4830);
    unit->setModule (0, 1);
    unit->setModule (1, 6);
    unit->setLocationId (locationAtPort2);
    unit->setTeds (0, SimulatedUnit::makeMicrophoneTeds());
    return unit;
}

// Fills in the modules by hand, so that both backends start from the same unit without the unit
// list. The second module is given the input and output counts of the first, so the first has to
// be created before it. The module array takes over both objects through release().
TyxXUInterface::Ptr makeInterface (UsbDevice::Ptr device, std::shared_ptr<juce::CriticalSection> lock)
{
    TyxXUInterface::Ptr unit = new TyxXUInterfaceUsb (device, lock);
    auto first = TyxModule::create (1, 0, 1, 0, 0, 0);
    auto second = TyxModule::create (6, 1, 6, 0, first->numInputs, first->numOutputs);
    unit->modules.add (first.release());
    unit->modules.add (second.release());
    return unit;
}

juce::String hexOf (const juce::uint8* bytes, int size)
{
    return juce::String::toHexString (bytes, size, 0);
}

// An error hides the value, so a failed request can't pass for a good reading. Cases that write
// and then read append the second error to the first, and the value shows only if both steps
// succeeded.
juce::String withValue (const juce::String& error, const juce::String& value)
{
    return error.isEmpty() ? value : error;
}

/** One unit operation; the text it gives is what both backends must agree on. */
struct Case
{
    // Names the case in a failure message; it takes no part in the comparison.
    const char* name;
    std::function<juce::String (TyxXUInterface&)> run;
    juce::String expected;
};

// The cases run in this order on both backends, and the order matters to the packet comparison at
// the end of the test. The writes change the model, which is why each backend needs a model of its
// own.
std::vector<Case> makeCases()
{
    // The expected text comes from the same helper that fills the model's input 0. The whole
    // 128-byte block is compared, so the sheet has to be exactly that long.
    const auto teds = SimulatedUnit::makeMicrophoneTeds();
    const auto tedsHex = hexOf (static_cast<const juce::uint8*> (teds.getData()), (int) teds.getSize());

    return {
        { "module types",
          [] (TyxXUInterface& u)
          {
              juce::uint8 b = 0;
              const auto error = u.getRequest (0xA1, 0x8A, 0, &b, 1, "module types");
              return withValue (error, hexOf (&b, 1));
          },
          "61" },
        { "actual module types",
          [] (TyxXUInterface& u)
          {
              const auto types = u.getActualModuleTypes();
              juce::StringArray parts;
              for (auto t : types)
                  parts.add (juce::String (t));
              return parts.joinIntoString (" ");
          },
          "1 6" },
        { "MIC gain written and read back",
          [] (TyxXUInterface& u)
          {
              // Decimal 20 is read back as hex 14. The read buffer starts at 0, so a read that
              // delivered nothing would show as 00.
              juce::uint8 gain = 20, read = 0;
              auto error = u.setRequest (0xA1, 0x82, 3, &gain, 1, "MIC gain 3");
              error << u.getRequest (0xA1, 0x82, 3, &read, 1, "MIC gain 3");
              return withValue (error, hexOf (&read, 1));
          },
          "14" },
        { "output level limit written and read back",
          [] (TyxXUInterface& u)
          {
              // The bytes are compared in the order they are sent, so the text reads 78563400 and
              // not the number 0x00345678.
              juce::uint8 limit[4] = { 0x78, 0x56, 0x34, 0x00 }, read[4] = {};
              auto error = u.setRequest (0xA1, 0x90, 1, limit, 4, "output level limit 1");
              error << u.getRequest (0xA1, 0x90, 1, read, 4, "output level limit 1");
              return withValue (error, hexOf (read, 4));
          },
          "78563400" },
        { "TEDS of input 0",
          [] (TyxXUInterface& u)
          {
              juce::uint8 block[128] = {};
              const auto error = u.getRequest (0xA1, 0x85, 0, block, 128, "TEDS 0");
              return withValue (error, hexOf (block, 128));
          },
          tedsHex },
        { "module register written and read back",
          [] (TyxXUInterface& u)
          {
              juce::uint16 value = 0;
              auto error = u.writeModuleRegister (1, 0xd0, 0xbeef);
              error << u.readModuleRegister (1, 0xd0, value);
              return withValue (error, juce::String::toHexString (value));
          },
          "beef" },
        { "clock source",
          [] (TyxXUInterface& u)
          {
              juce::uint8 source = 0;
              const auto error = u.getClockSource (source);
              return withValue (error, juce::String (source));
          },
          "1" },
        { "firmware-upgrade interface", [] (TyxXUInterface& u)
          { return juce::String (u.getDFUInterfaceNumber()); },
          "3" },
        { "description", [] (TyxXUInterface& u)
          { return u.getDescription(); },
          "Tyx-AT  1200000" },
        { "unknown control stalls",
          [] (TyxXUInterface& u)
          {
              // The buffer starts with a marker, and 5a in the expected text shows that a failed
              // request left it alone. The code fffffff7 is -9 in 32-bit hex, libusb's pipe error,
              // which stands for a stall.
              juce::uint8 b = 0x5a;
              const auto error = u.getRequest (0xA1, 0xEE, 0, &b, 1, "bogus");
              return hexOf (&b, 1) + " " + error;
          },
          "5a Error getting bogus: Error fffffff7" },
        { "MIC gain beyond the inputs stalls",
          [] (TyxXUInterface& u)
          {
              juce::uint8 gain = 1;
              return u.setRequest (0xA1, 0x82, 40, &gain, 1, "MIC gain 40");
          },
          "Error setting MIC gain 40: Error fffffff7" },
    };
}
} // namespace

//==============================================================================
// One table, two backends: the simulated device and libusb over usbfs, both answered
// by the same firmware model, must give the same texts and send the same packets.
TEST (UsbBackends, UnitRequestsReadTheSameOnBothBackends)
{
    EmulatedUsb usb;

    if (! usb.isActive())
        GTEST_SKIP() << "needs the usbfs emulation: run under umockdev-wrapper";

    LogCapture log;
    auto lock = std::make_shared<juce::CriticalSection>();
    const auto cases = makeCases();

    auto simulatedUnit = makeUnit();
    SimulatedUsbDevice::Ptr simulated = new SimulatedUsbDevice (simulatedUnit);

    auto libusbUnit = makeUnit();
    const auto path = usb.plug (EmulatedUsb::Device::of (*libusbUnit, { 2 }), EmulatedUsb::answeredBy (libusbUnit));
    // Declared before the bus, so the bus that was given this listener is destroyed first.
    BusRecorder recorder;
    LibusbBus bus (UsbBus::Delivery::messageThread);
    bus.start (recorder);
    // No messages are pumped in between, so a unit that is already plugged in has to be reported
    // before start() returns.
    ASSERT_EQ (recorder.arrived.size(), 1);

    struct Backend
    {
        const char* name;
        UsbDevice::Ptr device;
    };

    for (auto& backend : { Backend { "simulated", simulated.get() }, Backend { "libusb", recorder.arrived[0] } })
    {
        auto unit = makeInterface (backend.device, lock);

        // A backend may add what it knows of a failure in parentheses.
        for (auto& c : cases)
        {
            // The text must match in full or go on with a parenthesis. "Error setting MIC gain 40:
            // Error fffffff7 (reason)" passes, while a different code or a longer value fails.
            const auto text = c.run (*unit);
            EXPECT_TRUE (text == c.expected || text.startsWith (c.expected + " ("))
                << backend.name << ": " << c.name << ": " << text << "\nexpected: " << c.expected;
        }
    }

    // The same packets reached the model, in the same order.
    std::vector<std::array<juce::uint8, 8>> sentBySimulated;

    for (auto& record : simulated->getRecords())
    {
        const auto& s = record.setup;
        // Puts the setup fields back into wire order, low byte first, as the emulation records
        // them. A value of 0x8200 becomes the bytes 00 82.
        sentBySimulated.push_back ({ s.requestType, s.request, (juce::uint8) (s.value & 0xff), (juce::uint8) (s.value >> 8),
                                     (juce::uint8) (s.index & 0xff), (juce::uint8) (s.index >> 8),
                                     (juce::uint8) (s.length & 0xff), (juce::uint8) (s.length >> 8) });
    }

    // Two empty lists would compare equal, so this makes sure that packets were recorded at all.
    EXPECT_FALSE (sentBySimulated.empty());
    EXPECT_TRUE (sentBySimulated == usb.getSetupPackets (path));
}

// The unit list on the libusb backend: a unit present at start is built with its
// modules and made current, and its removal while running leaves no current unit.
TEST (UsbBackends, UnitListFollowsAnEmulatedUnit)
{
    EmulatedUsb usb;

    if (! usb.isActive())
        GTEST_SKIP() << "needs the usbfs emulation: run under umockdev-wrapper";

    LogCapture log;
    auto model = makeUnit();
    const auto path = usb.plug (EmulatedUsb::Device::of (*model, { 2 }), EmulatedUsb::answeredBy (model));

    // The current unit is asked for straight after construction, so the list has to take in units
    // already present without help from the message loop.
    TyxXUInterfaces list (std::make_unique<LibusbBus> (UsbBus::Delivery::messageThread));
    auto current = list.getCurrentDevice();
    ASSERT_NE (current, nullptr);
    EXPECT_EQ (current->getName(), "Tyx-AT");
    EXPECT_EQ (current->deviceInfo->locationId, locationAtPort2);
    EXPECT_EQ (current->deviceInfo->firmwareVersion, 0x4830);
    EXPECT_NE (dynamic_cast<TyxTModule*> (current->modules[1]), nullptr);
    // Exactly one line: selecting the unit twice would fail here. The location 0x01200000 is
    // printed without its leading zero.
    EXPECT_EQ (log.count ("Selected Tyx Tyx-AT  1200000"), 1);

    usb.unplug (path);
    // The bus delivers on the message thread, so the removal only arrives while this thread pumps
    // messages.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return list.getCurrentDevice() == nullptr; },
                                        5000));

    // The unit object outlives its device: its requests fail with the removed-device code.
    juce::uint8 b = 0;
    // The code fffffffc is -4 in 32-bit hex, libusb's error for a missing device. The text is
    // compared in full, including the explanation in parentheses.
    EXPECT_EQ (current->getRequest (0xA1, 0x8A, 0, &b, 1, "module types"),
               "Error getting module types: Error fffffffc (the unit has been unplugged)");
}

// A unit request in flight on the libusb backend, to a unit that does not answer it:
// when the unit leaves, the transfer is cancelled in usbfs and the request ends at
// once, long before its time-out, and nothing more is sent.
TEST (UsbBackends, ALeavingUnitCancelsItsTransferInFlight)
{
    EmulatedUsb usb;

    if (! usb.isActive())
        GTEST_SKIP() << "needs the usbfs emulation: run under umockdev-wrapper";

    LogCapture log;
    auto model = makeUnit();
    constexpr juce::uint8 micGain = 0x82;
    // Only the MIC gain control, found in the high byte of the value, is left unanswered. Other
    // requests still reach the model, so the list can build the unit as usual.
    const auto path = usb.plug (EmulatedUsb::Device::of (*model, { 2 }),
                                [model] (const SimulatedUnit::Setup& setup, juce::uint8* data)
                                { return (setup.value >> 8) == micGain ? EmulatedUsb::noAnswer : model->handleRequest (setup, data); });

    TyxXUInterfaces list (std::make_unique<LibusbBus> (UsbBus::Delivery::messageThread));
    auto unit = list.getCurrentDevice();
    ASSERT_NE (unit, nullptr);
    // Building the unit has already sent packets, so the test waits for growth beyond this count.
    const auto sentBefore = usb.getSetupPackets (path).size();

    std::atomic<bool> ended { false };
    juce::String error;
    // The request blocks its caller until it ends, so it needs a thread of its own while this one
    // makes the unit leave.
    std::thread request ([&]
                         {
                             juce::uint8 gain = 0;
                             error = unit->getRequest (TyxXUInterface::controlUnitId, micGain, 0, &gain, 1, "MIC gain 0");
                             ended = true; });

    // A packet is recorded before the firmware is asked, so a higher count shows that the request
    // has been submitted.
    const auto inFlight = vorn::test::pumpUntil ([&]
                                                 { return usb.getSetupPackets (path).size() > sentBefore; },
                                                 5000);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    unit->leave (TyxXUInterface::Leaving::programQuits);

    // Bounded, so that a request that doesn't end promptly shows up in the measured time.
    while (! ended.load() && juce::Time::getMillisecondCounterHiRes() - start < 5000.0)
        juce::Thread::sleep (1);

    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    // Joined before the first ASSERT: an assertion that returned early would destroy a joinable
    // thread, which terminates the process. The join also makes it safe to read the error text
    // here.
    request.join();

    ASSERT_TRUE (inFlight);
    EXPECT_LT (took, 500.0) << "the time-out is " << UsbDevice::transferTimeoutMs << " ms";
    EXPECT_TRUE (usb.getInterfaceLog (path).contains ("discard")) << usb.getInterfaceLog (path).joinIntoString (", ");
    // The code fffffff6 is -10 in 32-bit hex, libusb's error for an interrupted call, so the
    // request didn't end by a time-out.
    EXPECT_TRUE (error.startsWith ("Error getting MIC gain 0: Error fffffff6")) << error;

    // A request after leaving has to fail before it reaches the device, so the packet count must
    // not change.
    const auto sent = usb.getSetupPackets (path).size();
    juce::uint8 gain = 0;
    EXPECT_TRUE (unit->getRequest (TyxXUInterface::controlUnitId, micGain, 0, &gain, 1, "MIC gain 0").isNotEmpty());
    EXPECT_EQ (usb.getSetupPackets (path).size(), sent);
}
