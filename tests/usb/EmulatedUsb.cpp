// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/usb/EmulatedUsb.h"

#include "device/usb/UsbDevice.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>

namespace vorn::test
{
namespace
{
// Plays USB devices to libusb through umockdev, with a firmware callback answering their control
// transfers. Plugging a device in writes its descriptors and sysfs entries into the testbed and
// attaches a handler to its device node. The handler then serves the usbfs ioctls: it keeps track
// of interface claims and drivers, records setup packets, and moves urbs from submission to
// reaping. It runs on umockdev's thread while tests read the records from theirs, so each device's
// state sits behind its own mutex. Tests address a device by the sysfs path they got when plugging
// it in.
std::vector<juce::uint8> makeDescriptors (const EmulatedUsb::Device& d)
{
    std::vector<juce::uint8> bytes {
        18, 1, 0x00, 0x02, d.deviceClass, 0, 0, 64,
        (juce::uint8) (d.vendorId & 0xff), (juce::uint8) (d.vendorId >> 8),
        (juce::uint8) (d.productId & 0xff), (juce::uint8) (d.productId >> 8),
        (juce::uint8) (d.releaseNumber & 0xff), (juce::uint8) (d.releaseNumber >> 8),
        0, 0, 0, d.numConfigurations
    };

    // Every configuration carries the same interfaces; the first is the active one.
    for (int config = 1; config <= d.numConfigurations; ++config)
    {
        const auto numInterfaces = (juce::uint8) d.interfaceClasses.size();
        // Nine bytes for the configuration and nine for each interface, as no endpoints are
        // described. Four interfaces give 45, stored low byte first as 2d 00.
        const auto totalLength = 9 + 9 * (int) numInterfaces;
        bytes.insert (bytes.end(), { 9, 2, (juce::uint8) (totalLength & 0xff), (juce::uint8) (totalLength >> 8),
                                     numInterfaces, (juce::uint8) config, 0, 0x80, 50 });

        for (juce::uint8 i = 0; i < numInterfaces; ++i)
            bytes.insert (bytes.end(), { 9, 4, i, 0, 0, d.interfaceClasses[i], 0, 0, 0 });
    }

    return bytes;
}

// Group size 0 leaves out the spaces, so the bytes 18 and 1 become 1201.
juce::String toHex (const std::vector<juce::uint8>& bytes)
{
    // umockdev reads device node contents in upper case only.
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toUpperCase();
}

// Turns a device error into the negative errno that the kernel would leave in the urb, from which
// libusb works out its own error again. It is called only for negative answers, and codes without
// a counterpart here become a protocol error.
int toUrbStatus (int error)
{
    switch (error)
    {
        case UsbDevice::errorPipe:
            return -EPIPE;
        case UsbDevice::errorNoDevice:
            return -ENODEV;
        case UsbDevice::errorOverflow:
            return -EOVERFLOW;
        default:
            return -EPROTO;
    }
}

// Fetches the structure that the ioctl argument points to. The result points into the child's
// data, and the caller owns the reference left in child; handle() drops it after its switch.
template <typename T>
T* resolve (UMockdevIoctlData* arg, UMockdevIoctlData*& child)
{
    child = umockdev_ioctl_data_resolve (arg, 0, sizeof (T), nullptr);
    return child != nullptr ? reinterpret_cast<T*> (child->data) : nullptr;
}
} // namespace

//==============================================================================
// One emulated device node; its handler runs on umockdev's own thread.
struct EmulatedUsb::Node
{
    // Both lists own a reference to their urbs. An urb moves between them and is never in both, so
    // each is released once. A device without a node has no handler.
    ~Node()
    {
        for (auto* urb : completed)
            g_object_unref (urb);

        for (auto* urb : inFlight)
            g_object_unref (urb);

        if (handler != nullptr)
            g_object_unref (handler);
    }

    // The mutex is held for the whole request, so a test never sees one half done. FALSE tells
    // umockdev that the request was not handled here.
    static gboolean handleIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData)
    {
        auto& node = *static_cast<Node*> (userData);
        const std::lock_guard<std::mutex> guard (node.mutex);
        return node.handle (client) ? TRUE : FALSE;
    }

    // Each handled request leaves the switch with a result and an errno, then is completed once at
    // the end. A new case should break rather than return, or the program would be left waiting
    // for its ioctl.
    bool handle (UMockdevIoctlClient* client)
    {
        auto* arg = umockdev_ioctl_client_get_arg (client);
        UMockdevIoctlData* child = nullptr;
        long result = 0;
        int error = 0;

        switch (umockdev_ioctl_client_get_request (client))
        {
            // The second flag tells libusb that urbs can still be reaped once the device has gone.
            case USBDEVFS_GET_CAPABILITIES:
                *resolve<juce::uint32> (arg, child) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                break;

            // An interface held by a driver or another program is refused with EBUSY. A successful
            // claim is only logged, not remembered.
            case USBDEVFS_CLAIMINTERFACE:
            {
                const auto number = (int) *resolve<unsigned int> (arg, child);

                if (heldByDriver.count (number) != 0 || heldByProgram.count (number) != 0)
                {
                    result = -1;
                    error = EBUSY;
                }
                else
                {
                    log.add ("claim " + juce::String (number));
                }
                break;
            }

            case USBDEVFS_RELEASEINTERFACE:
                log.add ("release " + juce::String (*resolve<unsigned int> (arg, child)));
                break;

            // Answers who holds an interface; ENODATA means that nobody does. The name is cut to
            // fit the fixed field of the request.
            case USBDEVFS_GETDRIVER:
            {
                auto* request = resolve<usbdevfs_getdriver> (arg, child);

                const auto number = (int) request->interface;

                // Another program's claim shows as the usbfs driver.
                if (heldByDriver.count (number) != 0 || heldByProgram.count (number) != 0)
                {
                    juce::String (heldByDriver.count (number) != 0 ? "snd-usb-audio" : "usbfs")
                        .copyToUTF8 (request->driver, sizeof (request->driver));
                }
                else
                {
                    result = -1;
                    error = ENODATA;
                }
                break;
            }

            // Detaches and claims in one request. With a driver bound to interface 0 the log gains
            // "detach 0" and then "claim 0"; without one, only the claim.
            case USBDEVFS_DISCONNECT_CLAIM:
            {
                const auto number = (int) resolve<usbdevfs_disconnect_claim> (arg, child)->interface;

                if (heldByDriver.erase (number) != 0)
                {
                    detachedDriver.insert (number);
                    log.add ("detach " + juce::String (number));
                }

                log.add ("claim " + juce::String (number));
                break;
            }

            // A request wrapped in another, with the interface number in the outer one. Connecting
            // or disconnecting where there is nothing to do succeeds without a log entry.
            case USBDEVFS_IOCTL:
            {
                auto* request = resolve<usbdevfs_ioctl> (arg, child);

                // Connecting binds a driver again only where one was detached.
                if (request->ioctl_code == (int) USBDEVFS_CONNECT)
                {
                    if (detachedDriver.erase (request->ifno) != 0)
                    {
                        heldByDriver.insert (request->ifno);
                        log.add ("attach " + juce::String (request->ifno));
                    }
                }
                else if (request->ioctl_code == (int) USBDEVFS_DISCONNECT)
                {
                    if (heldByDriver.erase (request->ifno) != 0)
                    {
                        detachedDriver.insert (request->ifno);
                        log.add ("detach " + juce::String (request->ifno));
                    }
                }
                else
                {
                    result = -1;
                    error = ENOTTY;
                }
                break;
            }

            case USBDEVFS_SUBMITURB:
                submit (arg, result, error);
                break;

            // Both forms return at once, with EAGAIN when nothing has completed, so the handler
            // never blocks while it holds the mutex.
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                if (completed.empty())
                {
                    result = -1;
                    error = EAGAIN;
                }
                else
                {
                    auto* urb = completed.front();
                    completed.pop_front();
                    // The argument is the address of a pointer, which is set to the program's own
                    // urb. That is how libusb learns which transfer ended. The reference held by
                    // the queue is dropped afterwards.
                    child = umockdev_ioctl_data_resolve (arg, 0, sizeof (void*), nullptr);
                    umockdev_ioctl_data_set_ptr (child, 0, urb);
                    g_object_unref (urb);
                }
                break;

            case USBDEVFS_DISCARDURB:
                discard (arg, result, error);
                break;

            // Returns before the completion below, as a request reported as not handled must not
            // be completed here too.
            default:
                return false;
        }

        if (child != nullptr)
            g_object_unref (child);

        umockdev_ioctl_client_complete (client, result, error);
        return true;
    }

    // A control transfer's buffer is the setup packet followed by the data stage. The
    // urb completes at once, and libusb reaps it next, unless the firmware never answers.
    void submit (UMockdevIoctlData* arg, long& result, int& error)
    {
        // This reference passes to one of the two lists, or is dropped on the spot if the urb is
        // refused.
        auto* urbData = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*> (urbData->data);

        // The length check makes sure that the eight setup bytes read below are there.
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
        {
            g_object_unref (urbData);
            result = -1;
            error = EINVAL;
            return;
        }

        auto* bufferData = umockdev_ioctl_data_resolve (urbData, G_STRUCT_OFFSET (usbdevfs_urb, buffer),
                                                        (gsize) urb->buffer_length, nullptr);
        auto* bytes = bufferData->data;

        // Recorded before the firmware is asked, so requests that it fails or never answers count
        // as sent too.
        std::array<juce::uint8, 8> packet {};
        std::copy (bytes, bytes + 8, packet.begin());
        setups.push_back (packet);

        SimulatedUnit::Setup setup;
        setup.requestType = bytes[0];
        setup.request = bytes[1];
        // Setup fields travel low byte first: the bytes 00 8A make 0x8A00.
        setup.value = (juce::uint16) (bytes[2] | (bytes[3] << 8));
        setup.index = (juce::uint16) (bytes[4] | (bytes[5] << 8));
        setup.length = (juce::uint16) (bytes[6] | (bytes[7] << 8));

        // The firmware reads or writes the data stage in place, right after the setup packet. A
        // device without firmware stalls each control transfer.
        const auto answer = firmware != nullptr ? firmware (setup, bytes + 8) : (int) UsbDevice::errorPipe;
        g_object_unref (bufferData);

        // Checked before the answer is read as a byte count or an error, since this value is
        // neither.
        if (answer == noAnswer)
        {
            inFlight.push_back (urbData);
            return;
        }

        urb->status = answer >= 0 ? 0 : toUrbStatus (answer);
        // Counts the data stage only, without the eight setup bytes, and never more than was asked
        // for: an answer of 128 to a request for 1 byte gives 1.
        urb->actual_length = answer >= 0 ? juce::jmin (answer, (int) setup.length) : 0;
        completed.push_back (urbData);
    }

    // As the kernel does: a discarded urb completes with -ENOENT and is reaped next; one
    // that is not in flight any more cannot be discarded.
    void discard (UMockdevIoctlData* arg, long& result, int& error)
    {
        // Resolved only to learn the urb's address in the program. The stored urb is a separate
        // object, so the two are matched by that address and not by their pointers here.
        auto* target = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
        const auto found = std::find_if (inFlight.begin(), inFlight.end(), [target] (UMockdevIoctlData* urb)
                                         { return urb->client_addr == target->client_addr; });
        g_object_unref (target);

        if (found == inFlight.end())
        {
            result = -1;
            error = EINVAL;
            return;
        }

        auto* urb = reinterpret_cast<usbdevfs_urb*> ((*found)->data);
        urb->status = -ENOENT;
        urb->actual_length = 0;
        // The reference moves to the completed queue, so it is not released here. The entry has to
        // be copied before erase() makes the iterator invalid.
        completed.push_back (*found);
        inFlight.erase (found);
        log.add ("discard");
    }

    // Called with the mutex held, on umockdev's thread. It must not ask for this device's packets
    // or log, as the mutex is not recursive and would deadlock.
    Firmware firmware;
    UMockdevIoctlBase* handler = nullptr;
    mutable std::mutex mutex;
    // Reaped from the front, so urbs come back in the order they completed.
    std::deque<UMockdevIoctlData*> completed;
    std::vector<UMockdevIoctlData*> inFlight; // urbs the firmware does not answer
    // An interface moves between the first two sets as its driver is detached and attached again.
    // The third is filled by the tests, and no ioctl takes anything out of it.
    std::set<int> heldByDriver, detachedDriver, heldByProgram;
    std::vector<std::array<juce::uint8, 8>> setups;
    juce::StringArray log;
};

//==============================================================================
EmulatedUsb::Device EmulatedUsb::Device::hub (std::vector<juce::uint8> portsOfHub)
{
    // The hub class 0x09 appears both on the device and on its single interface. No firmware comes
    // with it; that is chosen when it is plugged in.
    Device d;
    d.vendorId = 0x1d6b;
    d.productId = 0x0002;
    d.releaseNumber = 0x0100;
    d.numConfigurations = 1;
    d.interfaceClasses = { 0x09 };
    d.deviceClass = 0x09;
    d.ports = std::move (portsOfHub);
    return d;
}

// Copies the unit's identity as it is now, so later changes to the unit don't reach the
// descriptors. Fields not set here keep their defaults.
EmulatedUsb::Device EmulatedUsb::Device::of (const SimulatedUnit& unit, std::vector<juce::uint8> portsOfUnit)
{
    const auto identity = unit.getIdentity();
    Device d;
    d.productId = identity.productId;
    d.releaseNumber = identity.firmwareVersion;
    d.numConfigurations = identity.numConfigurations;
    d.interfaceClasses.assign (identity.interfaceClasses.begin(), identity.interfaceClasses.end());
    d.ports = std::move (portsOfUnit);
    return d;
}

// The callback holds a reference, so the unit lives at least as long as the device that it answers
// for.
EmulatedUsb::Firmware EmulatedUsb::answeredBy (SimulatedUnit::Ptr unit)
{
    return [unit] (const SimulatedUnit::Setup& setup, juce::uint8* data)
    { return unit->handleRequest (setup, data); };
}

EmulatedUsb::EmulatedUsb()
    : testbed (umockdev_testbed_new())
{
    // Asked only now: the answer is cached, and true only once a testbed exists.
    active = umockdev_in_mock_environment() != FALSE;
}

EmulatedUsb::~EmulatedUsb()
{
    // The testbed goes before the nodes, because the handlers attached to it reach them through
    // plain pointers.
    g_object_unref (testbed);
    nodes.clear();
}

juce::String EmulatedUsb::plug (const Device& device, Firmware firmware)
{
    const int bus = device.bus;
    auto& next = nextDeviceNumber[bus];
    // The first device on a bus gets 2, the next 3. Numbers are not reused after an unplug, so a
    // device plugged in again gets a new node, as on a real bus.
    const int number = next = juce::jmax (next, 1) + 1; // 1 is the root hub's

    juce::String name (bus), path = "/devices/pci0000:00/0000:00:14.0/usb" + juce::String (bus);
    name << "-";

    // Each port adds a directory named after the whole chain so far. On bus 1, ports 2 and 1 give
    // usb1/1-2/1-2.1.
    for (size_t i = 0; i < device.ports.size(); ++i)
    {
        name << (i == 0 ? "" : ".") << (int) device.ports[i];
        path << "/" << name;
    }

    const auto node = juce::String::formatted ("bus/usb/%03d/%03d", bus, number);
    const auto descriptors = toHex (makeDescriptors (device));

    // The same descriptors go into the node's contents and the sysfs attribute, so a reader finds
    // the same device either way. In the attribute lines the escaped \n belongs to the value and
    // the real one ends the line.
    juce::String description;
    // Without an N: line there is no node; an N: line without contents would make one.
    description << "P: " << path << "\n"
                << (device.hasDeviceNode ? "N: " + node + "=" + descriptors + "\n" : juce::String())
                << "E: SUBSYSTEM=usb\n"
                << "E: DEVTYPE=usb_device\n"
                << "E: DEVNAME=/dev/" << node << "\n"
                << juce::String::formatted ("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, number)
                << "A: busnum=" << bus << "\\n\n"
                << "A: devnum=" << number << "\\n\n"
                << "A: speed=480\\n\n"
                << "A: bConfigurationValue=1\\n\n"
                << "H: descriptors=" << descriptors << "\n";

    GError* error = nullptr;
    const auto added = umockdev_testbed_add_from_string (testbed, description.toRawUTF8(), &error);
    jassert (added);

    if (! added)
    {
        DBG (error->message);
        g_error_free (error);
    }

    // Made even for a device without a node, so that its path can still be looked up.
    auto entry = std::make_unique<Node>();
    entry->firmware = std::move (firmware);

    if (device.hasDeviceNode)
    {
        entry->handler = umockdev_ioctl_base_new();
        // The handler keeps a plain pointer to the entry. It stays valid when the entry moves into
        // the list below, since only the owning pointer moves.
        g_signal_connect (entry->handler, "handle-ioctl", G_CALLBACK (&Node::handleIoctl), entry.get());

        // Attached after the "add" event, before anybody on this thread can open it:
        // the backend opens devices only on the thread that runs the tests.
        if (! umockdev_testbed_attach_ioctl (testbed, ("/dev/" + node).toRawUTF8(), entry->handler, &error))
        {
            jassertfalse;
            g_error_free (error);
        }
    }

    const auto sysfsPath = "/sys" + path;
    // A device plugged into the same port again takes over the path, and lookups then find the
    // newer one. The older entry stays in the list, as its handler may still be in use.
    nodesByPath[sysfsPath] = entry.get();
    nodes.push_back (std::move (entry));
    return sysfsPath;
}

void EmulatedUsb::unplug (const juce::String& sysfsPath)
{
    // libusb hears of a removal only from the event; the node's handler stays until the
    // testbed goes, for a backend that still has the device open.
    umockdev_testbed_uevent (testbed, sysfsPath.toRawUTF8(), "remove");
    // Removed only after the event, which needs the device to be there still. The lookup entry is
    // kept, so packets and log can be read after the unplug.
    umockdev_testbed_remove_device (testbed, sysfsPath.toRawUTF8());
}

// The path has to be one that plug() returned, including its /sys prefix. The mutex is not taken
// here; callers lock it before they touch the node.
EmulatedUsb::Node& EmulatedUsb::getNode (const juce::String& sysfsPath) const
{
    auto found = nodesByPath.find (sysfsPath);
    jassert (found != nodesByPath.end());
    return *found->second;
}

// Makes a plain claim fail until the driver is detached, so it has to be called before the backend
// claims the interface.
void EmulatedUsb::holdByKernelDriver (const juce::String& sysfsPath, int interfaceNumber)
{
    auto& node = getNode (sysfsPath);
    const std::lock_guard<std::mutex> guard (node.mutex);
    node.heldByDriver.insert (interfaceNumber);
}

// Unlike a kernel driver, this holder can't be detached, and it is reported under the name usbfs.
void EmulatedUsb::holdByOtherProgram (const juce::String& sysfsPath, int interfaceNumber)
{
    auto& node = getNode (sysfsPath);
    const std::lock_guard<std::mutex> guard (node.mutex);
    node.heldByProgram.insert (interfaceNumber);
}

// Returns a copy made under the lock, so the caller can compare it while further requests arrive.
std::vector<std::array<juce::uint8, 8>> EmulatedUsb::getSetupPackets (const juce::String& sysfsPath) const
{
    auto& node = getNode (sysfsPath);
    const std::lock_guard<std::mutex> guard (node.mutex);
    return node.setups;
}

// Entries stand in the order they happened, such as "detach 0", "claim 0", "release 0" and "attach
// 0". Refused claims leave no entry.
juce::StringArray EmulatedUsb::getInterfaceLog (const juce::String& sysfsPath) const
{
    auto& node = getNode (sysfsPath);
    const std::lock_guard<std::mutex> guard (node.mutex);
    return node.log;
}
} // namespace vorn::test
