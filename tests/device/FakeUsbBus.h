// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbBus.h"
#include "simulator/SimulatedUsbDevice.h"

namespace vorn::test
{
/** A bus that the test drives by hand, for notifications a real bus gives but the
    simulated one cannot be made to (a removal of a device nobody listed): plug() and
    unplug() report at once, on the calling thread. */
class FakeUsbBus : public UsbBus
{
public:
    /** Devices present before the list starts watching. */
    juce::Array<SimulatedUsbDevice::Ptr> present;

    void start (Listener& l) override
    {
        listener = &l;

        for (auto& device : present)
            listener->usbDeviceArrived (device);
    }

    void stop() override { listener = nullptr; }
    void poll() override {}

    void plug (SimulatedUsbDevice::Ptr device)
    {
        present.add (device);

        if (listener != nullptr)
            listener->usbDeviceArrived (device);
    }

    /** Reports a removal; the devices at that location stop answering. */
    void unplug (juce::uint32 locationId)
    {
        for (auto& device : present)
            if (device->getLocationId() == locationId)
                device->unplug();

        if (listener != nullptr)
            listener->usbDeviceRemoved (locationId);
    }

    Listener* listener = nullptr;
};
} // namespace vorn::test
