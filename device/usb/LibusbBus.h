// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/LibusbDevice.h"
#include "device/usb/UsbBus.h"

#include <map>
#include <memory>
#include <vector>

//==============================================================================
/**
    The USB bus of real units, through libusb.

    Devices of the vendor id and the five product ids of UsbProducts are opened and
    reported as LibusbDevice objects. Those already plugged in are reported by start(),
    in the order of the product table; later arrivals and removals come through
    libusb's hot-plug callback, which only queues them (libusb forbids transfers
    there and runs it on whichever thread handles its events, a worker in the middle
    of a transfer included). The queue is delivered:
    - Delivery::messageThread: on the message thread. libusb's own event and timer
      file descriptors are served by JUCE's event loop, so a hot-plug event is taken
      in as soon as it happens, without a polling timer. The descriptors of open
      devices are left out on purpose: only synchronous transfers are made, and each
      serves its own device while it runs, whereas a device descriptor that hangs up
      on removal would wake the event loop without end.
    - Delivery::polled: inside poll(), on the caller's thread.

    A removed device is closed at once, so transfers of a unit object that outlives
    it answer errorNoDevice. The libusb context stays alive until the last device
    object has gone, even after the bus itself.
*/
class LibusbBus : public UsbBus
{
public:
    /** Starts libusb; when that fails (no usbfs) the bus is empty and says so in the log. */
    explicit LibusbBus (Delivery delivery);

    ~LibusbBus() override;

    //==============================================================================
    /** Call on the message thread for Delivery::messageThread. */
    void start (Listener& listener) override;
    void stop() override;

    /** Takes in libusb's pending events without waiting and reports what arrived and
        left. Meant for Delivery::polled, harmless on the message thread otherwise. */
    void poll() override;

private:
    //==============================================================================
    struct Shared;
    class Waker;

    void deliverPending();
    void openAndReport (libusb_device*);
    void serveEventFds (bool shouldServe);

    const Delivery delivery;
    std::shared_ptr<Shared> shared;
    Listener* listener = nullptr;
    int hotplugHandle = 0;
    bool hotplugRegistered = false;
    std::vector<int> servedFds;
    std::unique_ptr<Waker> waker;
    std::map<libusb_device*, LibusbDevice::Ptr> present;
    std::map<libusb_device*, juce::uint32> refused; // holds a reference to each device

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibusbBus)
};
