// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/LibusbBus.h"
#include "device/usb/UsbBus.h"
#include "simulator/SimulatedBus.h"

// The one place that chooses the backend for the program, the library and the tests.
std::unique_ptr<UsbBus> UsbBus::createDefault (Delivery delivery)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable (simulatorVariable, {});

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
