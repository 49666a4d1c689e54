// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbProducts.h"
#include "simulator/SimulatedUnit.h"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vorn::test
{
//==============================================================================
/**
    An emulated USB bus for the libusb backend: a umockdev testbed whose devices
    answer usbfs as a kernel would. Control transfers reach a firmware function (the
    simulated unit's model in most tests), claims of an interface can be refused as
    when a kernel driver holds it, and every setup packet and interface operation is
    recorded.

    Build it before libusb starts, and let it go only after every libusb context and
    device has gone. Works only under umockdev-wrapper (isActive()).
*/
class EmulatedUsb
{
public:
    /** What a plugged device reports. */
    struct Device
    {
        juce::uint16 vendorId = UsbProducts::vendorId;
        juce::uint16 productId = UsbProducts::productIds[0];
        juce::uint16 releaseNumber = 0x4830;
        juce::uint8 numConfigurations = 2;
        std::vector<juce::uint8> interfaceClasses { 0x01, 0x01, 0x01, 0xfe };
        juce::uint8 deviceClass = 0; // 9 for a hub
        juce::uint8 bus = 1;
        std::vector<juce::uint8> ports { 2 };
        bool hasDeviceNode = true; // without one, the device cannot be opened

        /** A hub, for deeper port paths. */
        static Device hub (std::vector<juce::uint8> ports);

        /** What a simulated unit reports on enumeration, plugged in at these ports. */
        static Device of (const SimulatedUnit& unit, std::vector<juce::uint8> ports);
    };

    /** Answers one control request as the firmware would: the number of bytes of the
        data stage, or a negative UsbDevice::Error. For a device-to-host request the
        reply goes into data. */
    using Firmware = std::function<int (const SimulatedUnit::Setup&, juce::uint8* data)>;

    /** A firmware's answer to a request it never answers: the transfer stays in flight
        until the host discards it (a cancel, or libusb's time-out). */
    static constexpr int noAnswer = std::numeric_limits<int>::min();

    /** A firmware answered by a simulated unit's model, as the simulated backend's is. */
    static Firmware answeredBy (SimulatedUnit::Ptr unit);

    EmulatedUsb();
    ~EmulatedUsb();

    /** False when the process runs without umockdev's preload. */
    bool isActive() const noexcept { return active; }

    /** Plugs a device in (an "add" event when libusb already runs). Returns its sysfs
        path. */
    juce::String plug (const Device& device, Firmware firmware = {});

    /** Unplugs a device: the "remove" event, then it disappears. */
    void unplug (const juce::String& sysfsPath);

    /** Makes a kernel driver hold an interface of a plugged device: claiming it fails
        with EBUSY until the driver is disconnected. */
    void holdByKernelDriver (const juce::String& sysfsPath, int interfaceNumber);

    /** Makes another program hold an interface of a plugged device, through usbfs:
        claiming it fails with EBUSY, and no kernel driver is there to detach. */
    void holdByOtherProgram (const juce::String& sysfsPath, int interfaceNumber);

    /** The setup packets that reached a device, in order. */
    std::vector<std::array<juce::uint8, 8>> getSetupPackets (const juce::String& sysfsPath) const;

    /** Interface operations on a device, in order: "claim 0", "release 0", "detach 0"
        (a kernel driver disconnected), "attach 0" (connected again), and "discard" for
        a transfer in flight that the host gave up. */
    juce::StringArray getInterfaceLog (const juce::String& sysfsPath) const;

private:
    struct Node;

    Node& getNode (const juce::String& sysfsPath) const;

    UMockdevTestbed* testbed = nullptr;
    bool active = false;
    std::map<int, int> nextDeviceNumber;       // per bus
    std::vector<std::unique_ptr<Node>> nodes;  // kept while the testbed lives: a backend may still use one
    std::map<juce::String, Node*> nodesByPath; // the latest device at each path

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmulatedUsb)
};
} // namespace vorn::test
