// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbBus.h"

#include <memory>

/** The bus of this process, chosen in one place for the program and the library
    (the device layer takes its bus from them): simulated units when
    UsbBus::simulatorVariable names a folder, libusb otherwise. */
std::unique_ptr<UsbBus> chooseUsbBus (UsbBus::Delivery delivery);
