// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/UsbBusChoice.h"

#include "device/usb/LibusbBus.h"
#include "simulator/SimulatedBus.h"

std::unique_ptr<UsbBus> chooseUsbBus (UsbBus::Delivery delivery)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable (UsbBus::simulatorVariable, {});

    if (folder.isNotEmpty())
    {
        // The program and the library run for days: a record of every transfer would
        // grow without end. Tests that look at the transfers turn it back on.
        auto bus = std::make_unique<SimulatedBus> (delivery, juce::File::getCurrentWorkingDirectory().getChildFile (folder));
        bus->setRecordingTransfers (false);
        return bus;
    }

    return std::make_unique<LibusbBus> (delivery);
}
