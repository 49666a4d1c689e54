#include "device/usb/UsbBus.h"
#include "simulator/SimulatedBus.h"

// The one place that chooses the backend for the program, the library and the tests.
std::unique_ptr<UsbBus> UsbBus::createDefault (Delivery delivery)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable (simulatorVariable, {});

    if (folder.isNotEmpty())
        return std::make_unique<SimulatedBus> (delivery, juce::File::getCurrentWorkingDirectory().getChildFile (folder));

    // Until the libusb backend lands, real units are not seen: a bus that finds nothing.
    return std::make_unique<SimulatedBus> (delivery);
}
