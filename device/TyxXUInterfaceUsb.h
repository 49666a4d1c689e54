// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterface.h"

/**
    A unit reached through a device of the USB seam (libusb or the simulator).
*/
class TyxXUInterfaceUsb : public TyxXUInterface
{
public:
    /** Takes the device's configurations, release number and location id, which the
        backend read when it opened it. The modules are added by the unit list. */
    TyxXUInterfaceUsb (UsbDevice::Ptr device, std::shared_ptr<juce::CriticalSection> sharedLock);

    /** Lets the device go; no transfer of the unit is in flight, as each holds it. */
    ~TyxXUInterfaceUsb() override;

    /** A unit in its firmware-upgrade mode enumerates with a single configuration. */
    bool isInDFUMode() const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxXUInterfaceUsb)
};
