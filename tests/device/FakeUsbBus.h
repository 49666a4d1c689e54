#pragma once

#include "FakeUsbDevice.h"

#include "device/usb/UsbBus.h"

namespace vorn::test
{
/** A bus that the test drives by hand: plug() and unplug() report at once, on the
    calling thread, as a bus delivering on the message thread would from its queue. */
class FakeUsbBus : public UsbBus
{
public:
    /** Devices present before the list starts watching. */
    juce::ReferenceCountedArray<FakeUsbDevice> present;

    void start (Listener& l) override
    {
        listener = &l;

        for (auto* device : present)
            listener->usbDeviceArrived (device);
    }

    void stop() override { listener = nullptr; }
    void poll() override {}

    void plug (FakeUsbDevice::Ptr device)
    {
        present.add (device);

        if (listener != nullptr)
            listener->usbDeviceArrived (device.get());
    }

    void unplug (juce::uint32 locationId)
    {
        for (auto* device : present)
            if (device->locationId == locationId)
                device->removed = true;

        if (listener != nullptr)
            listener->usbDeviceRemoved (locationId);
    }

    Listener* listener = nullptr;
};
} // namespace vorn::test
