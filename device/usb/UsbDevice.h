// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    One USB device as the unit code sees it: the few facts it reads once on arrival
    and control transfers on the default pipe. Two backends stand behind it: real
    devices through libusb, and simulated units.

    Error codes are libusb's numbers (UsbDevice::Error), so that a failure reads the
    same on both backends.
*/
class UsbDevice : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<UsbDevice>;

    /** Results of a transfer; the values are libusb's. */
    enum Error
    {
        success = 0,
        errorIo = -1,
        errorInvalidParam = -2,
        errorAccess = -3,
        errorNoDevice = -4,
        errorNotFound = -5,
        errorBusy = -6,
        errorTimeout = -7,
        errorOverflow = -8,
        errorPipe = -9, // a stall: the device refused the request
        errorInterrupted = -10,
        errorNoMem = -11,
        errorNotSupported = -12,
        errorOther = -99
    };

    /** Why the host cannot talk to a device at all, as far as the backend knows. */
    enum class AccessProblem
    {
        none,
        noPermission,      // the device node may not be opened by this user
        heldByKernelDriver // a kernel driver holds the interface the control requests address
    };

    /** Every control transfer ends within this time, so a wedged device cannot hold
        the device lock for ever. */
    static constexpr int transferTimeoutMs = 2000;

    ~UsbDevice() override = default;

    /** The device release number (bcdDevice): the unit's firmware version. */
    virtual juce::uint16 getReleaseNumber() const = 0;

    /** The number of configurations the device reports. */
    virtual juce::uint8 getNumConfigurations() const = 0;

    /** A 32-bit id of the place where the device is plugged in; the same before and
        after the device re-enumerates. */
    virtual juce::uint32 getLocationId() const = 0;

    /** The class of each interface of the active configuration, in interface order;
        empty when they cannot be read. */
    virtual juce::Array<juce::uint8> getInterfaceClasses() = 0;

    /** One control transfer on the default pipe. For a device-to-host request the
        reply goes into data. Returns the number of bytes transferred (0 or more), or a
        negative Error; errorTimeout when the device has not finished it within
        timeoutMs. */
    virtual int controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value,
                                 juce::uint16 index, juce::uint8* data, juce::uint16 length, int timeoutMs) = 0;

    /** The same with the time-out of every request, transferTimeoutMs. */
    int controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value,
                         juce::uint16 index, juce::uint8* data, juce::uint16 length)
    {
        return controlTransfer (requestType, request, value, index, data, length, transferTimeoutMs);
    }

    /** Gives up, from any thread, the transfer in flight, which ends at once with
        errorInterrupted (or errorNoDevice), and every later one: its unit has left or
        the program is quitting, and the device is not used again. For good, so that a
        transfer about to begin when this is called is given up too. */
    virtual void abandonTransfers() {}

    /** A few words on why the last failed transfer failed, when the backend knows
        more than the code says (for example a kernel driver holding the interface);
        empty otherwise. */
    virtual juce::String describeLastError() const { return {}; }

    /** Set once a transfer found the device unreachable for a reason the user can
        remedy; none otherwise. */
    virtual AccessProblem getAccessProblem() const { return AccessProblem::none; }

    /** True for a simulated unit: it may be sent the placeholder firmware images that
        stand in for the maker's, which must never reach real hardware. */
    virtual bool isSimulated() const { return false; }
};
