// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterface.h"

/**
    A unit reached through a device of the USB seam (libusb or the simulator).
*/
class TyxXUInterfaceUsb : public TyxXUInterface
{
public:
    /** Reads the device's configurations, release number and location id, under the
        lock. The modules are added by the unit list. */
    TyxXUInterfaceUsb (UsbDevice::Ptr device, std::shared_ptr<juce::CriticalSection> sharedLock);

    /** Lets the device go under the lock, so that no transfer is in flight. */
    ~TyxXUInterfaceUsb() override;

    /** A unit in its firmware-upgrade mode enumerates with a single configuration. */
    bool isInDFUMode() const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxXUInterfaceUsb)
};
