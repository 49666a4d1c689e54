// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxXUInterfaceUsb.h"

// Reads what identifies a USB device once, at construction, into a record that later queries, such
// as the firmware-upgrade check, use without touching the bus, and releases the device at
// destruction. Both ends take the shared lock; with a null device or lock the numeric fields stay
// unread.
TyxXUInterfaceUsb::TyxXUInterfaceUsb (UsbDevice::Ptr device, std::shared_ptr<juce::CriticalSection> sharedLock)
    : TyxXUInterface (std::move (sharedLock))
{
    auto info = std::make_unique<DeviceInfo>();
    info->device = device;

    if (device != nullptr && lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        info->numConfigurations = device->getNumConfigurations();
        info->firmwareVersion = device->getReleaseNumber();
        info->locationId = device->getLocationId();
    }

    deviceInfo = std::move (info);
}

TyxXUInterfaceUsb::~TyxXUInterfaceUsb()
{
    // Letting the device go is USB traffic too: serialise it with every other transfer.
    if (lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        // Dropped inside the lock's scope, because the inherited members are destroyed only after
        // this body ends, when the lock is no longer held.
        deviceInfo->device = nullptr;
    }
}

bool TyxXUInterfaceUsb::isInDFUMode() const
{
    return deviceInfo != nullptr && deviceInfo->numConfigurations == 1;
}
