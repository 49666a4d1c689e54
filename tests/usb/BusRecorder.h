// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbBus.h"

namespace vorn::test
{
/** A bus listener that keeps what it was told, with the thread it was told on. */
class BusRecorder : public UsbBus::Listener
{
public:
    void usbDeviceArrived (UsbDevice::Ptr device) override
    {
        arrived.add (device);
        events.add ("arrived " + juce::String::toHexString (device->getLocationId()));
        threads.add (juce::Thread::getCurrentThreadId());
    }

    void usbDeviceRemoved (juce::uint32 locationId) override
    {
        removed.add (locationId);
        events.add ("removed " + juce::String::toHexString (locationId));
        threads.add (juce::Thread::getCurrentThreadId());
    }

    juce::ReferenceCountedArray<UsbDevice> arrived;
    juce::Array<juce::uint32> removed;
    juce::StringArray events;
    juce::Array<juce::Thread::ThreadID> threads;
};
} // namespace vorn::test
