#include "device/usb/UsbBus.h"

// The one place that chooses the backend for the program, the library and the tests.
std::unique_ptr<UsbBus> UsbBus::createDefault (Delivery)
{
    return {};
}
