// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbDevice.h"

#include <atomic>

#include <memory>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

//==============================================================================
/**
    A real USB device reached through libusb: the Linux backend of the seam.

    Control transfers need an open usbfs handle on Linux, so the device is opened when
    it arrives and closed when it leaves or when the last reference goes. usbfs also
    requires the interface that a request addresses to be claimed; the device claims
    it for each such request and releases it afterwards, since a claim is exclusive
    and another program (the control panel beside a client of the library) may talk
    to the same unit. When a kernel driver holds that interface (the kernel's USB
    audio driver binds the audio control interface of every unit), the request fails
    with errorBusy and nothing is detached, unless the user asked for it by setting
    VORNTYX_DETACH_KERNEL_DRIVER=1: then the driver is detached from the interface at
    its first request and attached again when the device is closed.

    All members are thread-safe; transfers are serialised by a lock of the device's
    own (the unit list's lock normally serialises them already).

    @see LibusbBus
*/
class LibusbDevice : public UsbDevice
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LibusbDevice>;

    //==============================================================================
    /** Opens a device that just arrived or was present at start, retrying briefly
        while udev may still be setting the node's permissions. Returns null when it
        cannot be opened, after writing one log line that names the cause; a refusal
        the user can remedy is also put into problem, when given.

        The context is kept alive for as long as the device exists.
    */
    static Ptr open (std::shared_ptr<libusb_context> context, libusb_device* device, AccessProblem* problem = nullptr);

    /** Releases the claimed interfaces (so that a detached kernel driver comes back)
        and closes the device. */
    ~LibusbDevice() override;

    //==============================================================================
    juce::uint16 getReleaseNumber() const override { return releaseNumber; }
    juce::uint8 getNumConfigurations() const override { return numConfigurations; }
    juce::uint32 getLocationId() const override { return locationId; }
    juce::Array<juce::uint8> getInterfaceClasses() override;

    using UsbDevice::controlTransfer;
    int controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value, juce::uint16 index,
                         juce::uint8* data, juce::uint16 length, int timeoutMs) override;

    juce::String describeLastError() const override;
    AccessProblem getAccessProblem() const override;

    /** Cancels the transfer in flight, which then ends with errorInterrupted, and
        refuses every later one the same way. */
    void abandonTransfers() override;

    //==============================================================================
    /** Called by the bus when the device has left: closes it, and every later transfer
        answers errorNoDevice. */
    void deviceRemoved();

    /** The libusb device this object was opened from. */
    libusb_device* getLibusbDevice() const noexcept { return device; }

    /** A short name for log lines: vendor and product id, bus and port path. */
    const juce::String& getName() const noexcept { return name; }

    //==============================================================================
    /** The location id of the place a device is plugged into: the bus number in the
        top byte, then one nibble per port of the port path, from the root hub down
        (bus 1, ports 2 and 3 give 0x01230000). It depends only on where the device
        is plugged in, so it stays the same when the device re-enumerates.

        A path of more than six ports, or with a port above 15, does not fit. It gets
        the bus number and a 20-bit hash of the path instead, below a zero nibble,
        so that it can never equal the id of a path that fits; two such paths on one
        bus may, rarely, share an id.
    */
    static juce::uint32 makeLocationId (juce::uint8 busNumber, const juce::uint8* ports, int numPorts) noexcept;

    /** The location id of a libusb device, as makeLocationId() gives it. */
    static juce::uint32 getLocationIdOf (libusb_device* device);

    /** The environment variable with which the user allows the program to detach a
        kernel driver that holds an interface the program must claim ("1"). */
    static constexpr const char* detachKernelDriverVariable = "VORNTYX_DETACH_KERNEL_DRIVER";

    /** True when detachKernelDriverVariable is set to 1. */
    static bool isKernelDriverDetachAllowed();

    /** libusb's name of an error code with its description, for log lines. */
    static juce::String describeLibusbError (int error);

private:
    //==============================================================================
    LibusbDevice (std::shared_ptr<libusb_context>, libusb_device*, libusb_device_handle*, bool detachAllowed);

    int claimInterface (int interfaceNumber);
    int transferCancellably (juce::uint8 requestType, juce::uint8 request, juce::uint16 value, juce::uint16 index,
                             unsigned char* data, juce::uint16 length, unsigned int timeoutMs);
    juce::uint8 getInterfaceClass (int interfaceNumber) const;
    void close();

    std::shared_ptr<libusb_context> context;
    libusb_device* const device;
    const bool detachAllowed;
    juce::uint16 releaseNumber = 0;
    juce::uint8 numConfigurations = 0;
    juce::uint32 locationId = 0;
    juce::String name;

    juce::CriticalSection lock;
    libusb_device_handle* handle = nullptr; // null once the device has left
    juce::uint32 detachedInterfaces = 0;    // one bit per interface number
    juce::uint32 reportedBusyInterfaces = 0;
    juce::String lastError;
    AccessProblem accessProblem = AccessProblem::none;
    std::atomic<bool> abandoned { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibusbDevice)
};
