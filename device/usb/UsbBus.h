// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbDevice.h"

#include <memory>

/**
    The USB bus as the unit list sees it: devices of the supported products arrive
    and leave.

    The backend is chosen above this layer, by the program and the library
    (chooseUsbBus): simulated units when the environment variable VORNTYX_SIMULATOR
    names a folder, libusb otherwise.
*/
class UsbBus
{
public:
    /** Told of arrivals and removals of supported devices. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void usbDeviceArrived (UsbDevice::Ptr device) = 0;
        virtual void usbDeviceRemoved (juce::uint32 locationId) = 0;

        /** A supported device arrived but cannot be used (it may not be opened); it
            is not reported as arrived, but its removal is. */
        virtual void usbDeviceRefused (juce::uint32 /*locationId*/, UsbDevice::AccessProblem) {}
    };

    /** Where later arrivals and removals are delivered. */
    enum class Delivery
    {
        messageThread, // queued by the backend and delivered by the message loop
        polled         // delivered on the caller's thread, inside poll()
    };

    virtual ~UsbBus() = default;

    /** Starts watching. Devices already present are reported to the listener before
        this returns, on the calling thread, in the order of the product table. */
    virtual void start (Listener& listener) = 0;

    /** Stops watching; nothing is reported after this returns. */
    virtual void stop() = 0;

    /** For Delivery::polled: takes in pending arrivals and removals now, without
        waiting, and reports them on the calling thread. */
    virtual void poll() = 0;

    /** The environment variable that names a folder of simulated units. */
    static constexpr const char* simulatorVariable = "VORNTYX_SIMULATOR";
};
