// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/LibusbDevice.h"

#include <libusb.h>

#include <cstdlib>
#include <vector>

namespace
{
// Opens a libusb device, describes it once, and runs synchronous control requests on it until it
// is closed. A request passes from controlTransfer() through claimInterface(), when it addresses
// an interface, to transferCancellably(), which submits it and handles libusb events until it
// ends. The handle is the shared state that decides everything: close() nulls it under the lock
// that controlTransfer() holds for the whole request, so a handle never disappears in the middle
// of one. Only the abandoned flag is set outside that lock. libusb error codes are returned
// unchanged, because UsbDevice::Error uses the same numbers.
constexpr int maxPortDepth = 8; // USB allows seven tiers below the root

juce::String getPortPath (const juce::uint8* ports, int numPorts)
{
    // Ports 1 and 4 give "1.4"; no ports give an empty string.
    juce::StringArray parts;

    for (int i = 0; i < numPorts; ++i)
        parts.add (juce::String (ports[i]));

    return parts.joinIntoString (".");
}

bool isInterfaceRecipient (juce::uint8 requestType) noexcept
{
    // The low five bits of the request type name the recipient: 0xa1 gives 1, an interface, while
    // 0x80 gives 0, the device itself, which needs no claim.
    return (requestType & 0x1f) == LIBUSB_RECIPIENT_INTERFACE;
}
} // namespace

//==============================================================================
LibusbDevice::Ptr LibusbDevice::open (std::shared_ptr<libusb_context> context, libusb_device* device, AccessProblem* problem)
{
    jassert (context != nullptr && device != nullptr);

    const auto bus = libusb_get_bus_number (device);
    const auto address = libusb_get_device_address (device);
    // Used in log text only; libusb opens the device by its pointer. Bus 1, address 5 reads
    // /dev/bus/usb/001/005.
    const auto node = juce::String::formatted ("/dev/bus/usb/%03d/%03d", (int) bus, (int) address);

    // Just after an arrival udev may not have given the node its permissions yet.
    static constexpr int retryDelaysMs[] = { 50, 100, 200 };

    libusb_device_handle* handle = nullptr;
    auto result = libusb_open (device, &handle);

    // At most four attempts in all, with 350 ms of sleep on the calling thread. Only a refused
    // permission is retried; any other result ends the loop at once.
    for (auto delay : retryDelaysMs)
    {
        if (result != LIBUSB_ERROR_ACCESS)
            break;

        juce::Thread::sleep (delay);
        result = libusb_open (device, &handle);
    }

    const bool detach = isKernelDriverDetachAllowed();
    // Built even when opening failed, with a null handle, because its name is wanted for the log
    // line below. From here the object owns the handle; on failure the Ptr deletes the object on
    // return, which also drops its device reference.
    Ptr opened = new LibusbDevice (std::move (context), device, result == LIBUSB_SUCCESS ? handle : nullptr, detach);

    if (result == LIBUSB_SUCCESS)
        return opened;

    juce::String cause;

    // Any other failure leaves the caller's value untouched, so the caller must initialise it.
    if (result == LIBUSB_ERROR_ACCESS && problem != nullptr)
        *problem = AccessProblem::noPermission;

    if (result == LIBUSB_ERROR_ACCESS)
        cause = "no permission to open " + node + "; install the udev rule 70-vorntyx.rules (see \"Real units on Linux\" in the README), "
                                                  "then plug the unit in again";
    else if (result == LIBUSB_ERROR_NO_DEVICE)
        cause = "the device has gone or its node " + node + " is missing";
    else
        cause = "cannot open " + node;

    juce::Logger::writeToLog ("USB device " + opened->getName() + " skipped: " + cause + " (" + describeLibusbError (result) + ")");
    return nullptr;
}

LibusbDevice::LibusbDevice (std::shared_ptr<libusb_context> contextToUse, libusb_device* deviceToUse,
                            libusb_device_handle* openHandle, bool allowDetach)
    : context (std::move (contextToUse))
    , device (libusb_ref_device (deviceToUse))
    , detachAllowed (allowDetach)
    , handle (openHandle)
{
    // Zeroed first, so an unreadable descriptor leaves ids of 0 in the name rather than garbage.
    libusb_device_descriptor descriptor {};

    if (libusb_get_device_descriptor (device, &descriptor) == LIBUSB_SUCCESS)
    {
        releaseNumber = descriptor.bcdDevice;
        numConfigurations = descriptor.bNumConfigurations;
    }

    juce::uint8 ports[maxPortDepth] {};
    const auto numPorts = libusb_get_port_numbers (device, ports, maxPortDepth);
    const auto bus = libusb_get_bus_number (device);

    locationId = getLocationIdOf (device);
    // A negative port count is an error code and is treated as an empty path. The hex ids are not
    // padded: 0x0a12 appears as a12.
    name = juce::String::toHexString (descriptor.idVendor) + ":" + juce::String::toHexString (descriptor.idProduct) + " on bus " + juce::String (bus) + " port " + getPortPath (ports, juce::jmax (0, numPorts));
}

LibusbDevice::~LibusbDevice()
{
    close();
    // The device reference goes back while the context is still alive: the context member is
    // released only after this body has run.
    libusb_unref_device (device);
}

void LibusbDevice::close()
{
    const juce::ScopedLock sl (lock);

    // Makes a second call harmless, as when the destructor follows deviceRemoved().
    if (handle == nullptr)
        return;

    // Give a kernel driver that the user let us detach its interface back.
    for (int i = 0; i < 32; ++i)
        if ((detachedInterfaces & (1u << i)) != 0)
            libusb_attach_kernel_driver (handle, i);

    detachedInterfaces = 0;
    libusb_close (handle);
    handle = nullptr;
}

void LibusbDevice::deviceRemoved()
{
    // close() takes the same lock again, which works because juce::CriticalSection is re-entrant.
    // A transfer in flight is waited for here.
    const juce::ScopedLock sl (lock);
    detachedInterfaces = 0; // the device is gone: there is no driver to attach again
    close();
}

//==============================================================================
juce::Array<juce::uint8> LibusbDevice::getInterfaceClasses()
{
    juce::Array<juce::uint8> classes;

    {
        const juce::ScopedLock sl (lock);

        if (handle == nullptr)
            return classes;
    }

    libusb_config_descriptor* config = nullptr;

    if (libusb_get_active_config_descriptor (device, &config) != LIBUSB_SUCCESS || config == nullptr)
        return classes;

    for (int i = 0; i < config->bNumInterfaces; ++i)
    {
        const auto& interface = config->interface[i];

        // Only the first alternate setting is looked at, so an interface adds one entry however
        // many settings it has.
        if (interface.num_altsetting > 0)
            classes.add (interface.altsetting[0].bInterfaceClass);
    }

    libusb_free_config_descriptor (config);
    return classes;
}

juce::uint8 LibusbDevice::getInterfaceClass (int interfaceNumber) const
{
    libusb_config_descriptor* config = nullptr;
    juce::uint8 result = 0;

    if (libusb_get_active_config_descriptor (device, &config) != LIBUSB_SUCCESS || config == nullptr)
        return result;

    for (int i = 0; i < config->bNumInterfaces; ++i)
    {
        const auto& interface = config->interface[i];

        // Compares the interface's own number, not its position in the array, since numbers need
        // not be consecutive. Without a match, or with an unreadable configuration, the result
        // stays 0.
        if (interface.num_altsetting > 0 && interface.altsetting[0].bInterfaceNumber == interfaceNumber)
            result = interface.altsetting[0].bInterfaceClass;
    }

    libusb_free_config_descriptor (config);
    return result;
}

//==============================================================================
int LibusbDevice::controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value,
                                   juce::uint16 index, juce::uint8* data, juce::uint16 length, int timeoutMs)
{
    // Held from the handle check to the copy of the reply, so close() and other requests wait
    // until this one has finished.
    const juce::ScopedLock sl (lock);

    if (handle == nullptr)
    {
        lastError = "the unit has been unplugged";
        return errorNoDevice;
    }

    if (length > 0 && data == nullptr)
    {
        lastError = {};
        return errorInvalidParam;
    }

    // usbfs wants the addressed interface claimed. The claim is held for this request
    // only: claims are exclusive, and another program may want to talk to the unit too.
    const int interfaceNumber = isInterfaceRecipient (requestType) ? (index & 0xff) : -1;

    if (interfaceNumber >= 0)
    {
        const auto claimed = claimInterface (interfaceNumber);

        // claimInterface() has already put the reason into lastError.
        if (claimed != LIBUSB_SUCCESS)
            return claimed;
    }

    // libusb's own buffer; a failed or partial read must leave the caller's data as it was.
    std::vector<unsigned char> buffer (length);
    const bool deviceToHost = (requestType & LIBUSB_ENDPOINT_IN) != 0;

    if (! deviceToHost && length > 0)
        std::copy (data, data + length, buffer.begin());

    // The lower limit matters because libusb takes a time-out of 0 as no limit at all: 0 becomes 1
    // ms, and 5000 becomes 2000 ms.
    const auto result = transferCancellably (requestType, request, value, index, buffer.data(), length,
                                             (unsigned int) juce::jlimit (1, transferTimeoutMs, timeoutMs));

    // Done before the result is looked at, so a failed or abandoned transfer does not keep the
    // claim.
    if (interfaceNumber >= 0)
        libusb_release_interface (handle, interfaceNumber);

    if (result < 0)
    {
        // Clears the text of an earlier failure when there is nothing to add to the code. A
        // successful transfer leaves lastError alone, as it describes the last failure.
        lastError = result == LIBUSB_ERROR_NO_DEVICE ? juce::String ("the unit has been unplugged") : juce::String();
        return result;
    }

    // Copies only what arrived: 3 bytes for a request of 8 leave the caller's other 5 unchanged.
    if (deviceToHost)
        std::copy (buffer.begin(), buffer.begin() + result, data);

    return result;
}

int LibusbDevice::transferCancellably (juce::uint8 requestType, juce::uint8 request, juce::uint16 value, juce::uint16 index,
                                       unsigned char* data, juce::uint16 length, unsigned int timeoutMs)
{
    // libusb_control_transfer() as libusb builds it, with a wait that looks every few
    // milliseconds whether the transfer is to be given up.
    if (abandoned.load())
        return LIBUSB_ERROR_INTERRUPTED;

    // libusb wants the 8-byte setup packet and the data in one block, so a request of 64 bytes
    // needs 72. The block must outlive the transfer, which is why the wait below ends only on
    // completion.
    std::vector<unsigned char> setup (LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup (setup.data(), requestType, request, value, index, length);

    const bool deviceToHost = (requestType & LIBUSB_ENDPOINT_IN) != 0;

    if (! deviceToHost && length > 0)
        std::copy (data, data + length, setup.begin() + LIBUSB_CONTROL_SETUP_SIZE);

    auto* transfer = libusb_alloc_transfer (0);

    if (transfer == nullptr)
        return LIBUSB_ERROR_NO_MEM;

    int completed = 0;
    // The callback may run on another thread that is handling events of the same context; it does
    // no more than set the flag.
    libusb_fill_control_transfer (
        transfer, handle, setup.data(), [] (libusb_transfer* t)
        { *static_cast<int*> (t->user_data) = 1; },
        &completed, timeoutMs);

    if (const auto submitted = libusb_submit_transfer (transfer); submitted < 0)
    {
        libusb_free_transfer (transfer);
        return submitted;
    }

    bool cancelled = false;

    // Cancelling only asks for the end; the callback still has to report it. Leaving earlier would
    // free the transfer and its buffer while libusb still uses them.
    while (completed == 0)
    {
        // The flag is set only when libusb accepts the cancellation, so a refused one is tried
        // again on the next pass.
        if (! cancelled && abandoned.load())
            cancelled = libusb_cancel_transfer (transfer) == LIBUSB_SUCCESS;

        // Waits at most 20 ms a pass, which bounds how long abandonTransfers() goes unnoticed.
        timeval wait { 0, 20000 };

        // Passing completed lets libusb return without waiting if another thread has already
        // handled this transfer's completion. An interrupted wait is simply repeated; other errors
        // cancel the transfer.
        if (const auto handled = libusb_handle_events_timeout_completed (context.get(), &wait, &completed);
            handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED && ! cancelled)
            cancelled = libusb_cancel_transfer (transfer) == LIBUSB_SUCCESS;
    }

    int result = LIBUSB_ERROR_OTHER;

    switch (transfer->status)
    {
        case LIBUSB_TRANSFER_COMPLETED:
            // The actual length counts data bytes only, without the setup packet.
            result = transfer->actual_length;

            if (deviceToHost)
                std::copy (setup.begin() + LIBUSB_CONTROL_SETUP_SIZE, setup.begin() + LIBUSB_CONTROL_SETUP_SIZE + result, data);

            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            result = LIBUSB_ERROR_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_STALL:
            result = LIBUSB_ERROR_PIPE;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            result = LIBUSB_ERROR_NO_DEVICE;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            result = LIBUSB_ERROR_OVERFLOW;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            result = LIBUSB_ERROR_INTERRUPTED;
            break;
        case LIBUSB_TRANSFER_ERROR:
        default:
            result = LIBUSB_ERROR_IO;
            break;
    }

    libusb_free_transfer (transfer);
    return result;
}

void LibusbDevice::abandonTransfers()
{
    // Takes no lock on purpose: the transfer to be given up holds it, so waiting for it would
    // defeat the call. Nothing resets the flag.
    abandoned = true;
}

int LibusbDevice::claimInterface (int interfaceNumber)
{
    // The bit masks have 32 bits, and shifting by 32 or more is undefined.
    if (interfaceNumber >= 32)
    {
        lastError = "interface " + juce::String (interfaceNumber) + " does not exist";
        return errorInvalidParam;
    }

    const auto bit = 1u << interfaceNumber;
    const auto number = juce::String (interfaceNumber);
    // Only 1 means held; 0 and negative error codes both count as not held.
    auto heldByKernel = [this, interfaceNumber]
    { return libusb_kernel_driver_active (handle, interfaceNumber) == 1; };

    auto result = libusb_claim_interface (handle, interfaceNumber);

    // Another program claims the interface for one request at a time, as this one does:
    // wait that out, briefly.
    for (int attempt = 0; result == LIBUSB_ERROR_BUSY && attempt < 10 && ! heldByKernel(); ++attempt)
    {
        juce::Thread::sleep (10);
        result = libusb_claim_interface (handle, interfaceNumber);
    }

    if (result == LIBUSB_ERROR_BUSY && heldByKernel())
    {
        const auto driver = getInterfaceClass (interfaceNumber) == LIBUSB_CLASS_AUDIO
                                ? juce::String ("the kernel's USB audio driver snd-usb-audio")
                                : juce::String ("a kernel driver");

        if (! detachAllowed)
        {
            // Stays set for the life of the object, even if a later request succeeds.
            accessProblem = AccessProblem::heldByKernelDriver;
            lastError = "interface " + number + " is held by " + driver + "; set " + detachKernelDriverVariable + "=1 to let this program take it over";

            // Once per interface: every request to it fails the same way.
            if ((reportedBusyInterfaces & bit) == 0)
            {
                reportedBusyInterfaces |= bit;
                juce::Logger::writeToLog ("USB device " + name + ": interface " + number + " is held by " + driver + ", so control requests to it fail. To let this program take the "
                                                                                                                     "interface over, start it with " +
                                          detachKernelDriverVariable + "=1 in its environment; the unit's sound card is then gone until the "
                                                                       "program lets the unit go.");
            }

            return result;
        }

        const auto detached = libusb_detach_kernel_driver (handle, interfaceNumber);

        if (detached != LIBUSB_SUCCESS)
        {
            lastError = "cannot detach " + driver + " from interface " + number + " (" + describeLibusbError (detached) + ")";
            return detached;
        }

        // Recorded before the new claim, so close() gives the driver its interface back even if
        // that claim fails.
        detachedInterfaces |= bit;
        juce::Logger::writeToLog ("USB device " + name + ": detached " + driver + " from interface " + number + " (" + detachKernelDriverVariable + "=1); it is attached again when the program lets the unit go");
        result = libusb_claim_interface (handle, interfaceNumber);
    }

    // Also reached after a detach, when another program took the interface before the second
    // claim.
    if (result == LIBUSB_ERROR_BUSY)
        lastError = "interface " + number + " is in use by another program";
    else if (result != LIBUSB_SUCCESS)
        lastError = "cannot claim interface " + number + " (" + describeLibusbError (result) + ")";

    return result;
}

juce::String LibusbDevice::describeLastError() const
{
    const juce::ScopedLock sl (lock);
    return lastError;
}

UsbDevice::AccessProblem LibusbDevice::getAccessProblem() const
{
    const juce::ScopedLock sl (lock);
    return accessProblem;
}

//==============================================================================
juce::uint32 LibusbDevice::getLocationIdOf (libusb_device* device)
{
    juce::uint8 ports[maxPortDepth] {};
    const auto numPorts = libusb_get_port_numbers (device, ports, maxPortDepth);
    return makeLocationId (libusb_get_bus_number (device), ports, juce::jmax (0, numPorts));
}

juce::uint32 LibusbDevice::makeLocationId (juce::uint8 busNumber, const juce::uint8* ports, int numPorts) noexcept
{
    const auto top = (juce::uint32) busNumber << 24;
    // Six nibbles fit below the bus byte. Port 0 is ruled out as well, since a zero nibble means
    // that the path has ended.
    bool fits = numPorts >= 0 && numPorts <= 6;

    for (int i = 0; fits && i < numPorts; ++i)
        fits = ports[i] >= 1 && ports[i] <= 15;

    if (fits)
    {
        auto id = top;

        for (int i = 0; i < numPorts; ++i)
            id |= (juce::uint32) ports[i] << (20 - 4 * i);

        return id;
    }

    // FNV-1a of the path; the nibble below the bus byte stays zero, which no fitting
    // path of at least one port has.
    juce::uint32 hash = 2166136261u;

    for (int i = 0; i < numPorts; ++i)
        hash = (hash ^ ports[i]) * 16777619u;

    hash &= 0xfffff;
    // A hash of 0 would equal the id of an empty path on this bus, so 1 takes its place.
    return top | (hash != 0 ? hash : 1u);
}

bool LibusbDevice::isKernelDriverDetachAllowed()
{
    const auto* value = std::getenv (detachKernelDriverVariable);
    // Spaces around the 1 are ignored, but "01", "yes" or an empty value do not count. open()
    // reads it for each device, which then keeps the answer.
    return value != nullptr && juce::String (value).trim() == "1";
}

juce::String LibusbDevice::describeLibusbError (int error)
{
    return juce::String (libusb_error_name (error)) + ": " + libusb_strerror (error);
}
