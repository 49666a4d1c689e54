// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxXUInterfaceUsb.h"

TyxXUInterfaceUsb::TyxXUInterfaceUsb (UsbDevice::Ptr device, std::shared_ptr<juce::CriticalSection> sharedLock)
    : TyxXUInterface (std::move (sharedLock))
{
    auto info = std::make_unique<DeviceInfo>();
    info->device = device;

    // Facts the backend read when it opened the device: no transfer, so no lock, and
    // a unit is made on arrival without waiting for another unit's transfer in flight.
    if (device != nullptr)
    {
        info->numConfigurations = device->getNumConfigurations();
        info->firmwareVersion = device->getReleaseNumber();
        info->locationId = device->getLocationId();
    }

    deviceInfo = std::move (info);
}

TyxXUInterfaceUsb::~TyxXUInterfaceUsb()
{
    // Without the lock: no transfer of this unit is in flight (each holds the unit),
    // and waiting for another unit's transfer would hold whichever thread lets the
    // last reference go, the message thread among them, for as long as that takes.
    deviceInfo->device = nullptr;
}

bool TyxXUInterfaceUsb::isInDFUMode() const
{
    return deviceInfo != nullptr && deviceInfo->numConfigurations == 1;
}
