// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/LibusbBus.h"

#include "device/usb/UsbProducts.h"

#include <juce_events/juce_events.h>
#include <libusb.h>

#include <algorithm>

//==============================================================================
// The libusb context and the hot-plug queue. The hot-plug callback may run on any
// thread that handles libusb events, also after the bus has gone while a device
// object still makes a transfer, so it only ever touches this, which lives as long
// as the context.
struct LibusbBus::Shared
{
    struct Event
    {
        libusb_device* device = nullptr; // holds a reference
        bool arrived = false;
    };

    ~Shared()
    {
        for (auto& event : queue)
            libusb_unref_device (event.device);

        if (context != nullptr)
            libusb_exit (context);
    }

    void handleEvents()
    {
        if (context == nullptr)
            return;

        timeval zero {};
        libusb_handle_events_timeout_completed (context, &zero, nullptr);
    }

    std::vector<Event> takeQueue()
    {
        const juce::ScopedLock sl (queueLock);
        return std::exchange (queue, {});
    }

    static int LIBUSB_CALL hotplugCallback (libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                            void* userData)
    {
        auto& self = *static_cast<Shared*> (userData);
        libusb_device_descriptor descriptor {};

        if (libusb_get_device_descriptor (device, &descriptor) != LIBUSB_SUCCESS || ! UsbProducts::isSupported (descriptor.idVendor, descriptor.idProduct))
            return 0;

        const juce::ScopedLock sl (self.queueLock);
        self.queue.push_back ({ libusb_ref_device (device), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED });

        if (self.waker != nullptr)
            self.waker->triggerAsyncUpdate();

        return 0; // stay registered
    }

    libusb_context* context = nullptr;
    std::vector<int> contextFds; // libusb's event and timer descriptors, taken before any device is open
    juce::CriticalSection queueLock;
    std::vector<Event> queue;
    juce::AsyncUpdater* waker = nullptr; // set while delivering on the message thread
};

//==============================================================================
class LibusbBus::Waker : public juce::AsyncUpdater
{
public:
    explicit Waker (LibusbBus& busToWake)
        : bus (busToWake)
    {
    }
    ~Waker() override { cancelPendingUpdate(); }

    void handleAsyncUpdate() override { bus.deliverPending(); }

private:
    LibusbBus& bus;

    JUCE_DECLARE_NON_COPYABLE (Waker)
};

//==============================================================================
LibusbBus::LibusbBus (Delivery deliveryToUse)
    : delivery (deliveryToUse)
    , shared (std::make_shared<Shared>())
{
    const auto result = libusb_init (&shared->context);

    if (result != LIBUSB_SUCCESS)
    {
        shared->context = nullptr;
        juce::Logger::writeToLog ("USB: libusb cannot start (" + LibusbDevice::describeLibusbError (result) + "), so no unit can be found");
        return;
    }

    if (auto** fds = libusb_get_pollfds (shared->context))
    {
        for (auto** fd = fds; *fd != nullptr; ++fd)
            shared->contextFds.push_back ((*fd)->fd);

        libusb_free_pollfds (fds);
    }
}

LibusbBus::~LibusbBus()
{
    stop();
}

//==============================================================================
void LibusbBus::start (Listener& listenerToUse)
{
    stop();

    if (shared->context == nullptr)
        return;

    listener = &listenerToUse;

    if (libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG) != 0)
    {
        // Registered before the list is read, so that nothing arriving in between is
        // missed; what is both listed and queued is reported once.
        const auto result = libusb_hotplug_register_callback (
            shared->context,
            (libusb_hotplug_event) (LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            (libusb_hotplug_flag) 0, UsbProducts::vendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            Shared::hotplugCallback, shared.get(), &hotplugHandle);

        hotplugRegistered = result == LIBUSB_SUCCESS;

        if (! hotplugRegistered)
            juce::Logger::writeToLog ("USB: no hot-plug notifications (" + LibusbDevice::describeLibusbError (result) + "); units plugged in later are not seen");
    }
    else
    {
        juce::Logger::writeToLog ("USB: libusb has no hot-plug support here; units plugged in later are not seen");
    }

    if (delivery == Delivery::messageThread)
    {
        waker = std::make_unique<Waker> (*this);

        {
            const juce::ScopedLock sl (shared->queueLock);
            shared->waker = waker.get();
        }

        serveEventFds (true);
    }

    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (shared->context, &list);

    for (auto productId : UsbProducts::productIds)
    {
        for (ssize_t i = 0; i < count && listener != nullptr; ++i)
        {
            libusb_device_descriptor descriptor {};

            if (libusb_get_device_descriptor (list[i], &descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == UsbProducts::vendorId && descriptor.idProduct == productId)
                openAndReport (list[i]);
        }
    }

    if (list != nullptr)
        libusb_free_device_list (list, 1);
}

void LibusbBus::stop()
{
    if (hotplugRegistered)
        libusb_hotplug_deregister_callback (shared->context, hotplugHandle);

    hotplugRegistered = false;

    {
        const juce::ScopedLock sl (shared->queueLock);
        shared->waker = nullptr;
    }

    waker.reset();
    serveEventFds (false);

    for (auto& event : shared->takeQueue())
        libusb_unref_device (event.device);

    listener = nullptr;
    present.clear();

    for (auto& [device, locationId] : refused)
        libusb_unref_device (device);

    refused.clear();
}

void LibusbBus::poll()
{
    shared->handleEvents();
    deliverPending();
}

//==============================================================================
void LibusbBus::serveEventFds (bool shouldServe)
{
    if (! shouldServe)
    {
        for (auto fd : servedFds)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        servedFds.clear();
        return;
    }

    // JUCE's event loop must be told from the message thread, or it blocks on its lock.
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto fd : shared->contextFds)
    {
        // The callback may come once more after the bus has gone; it holds no pointer to it.
        juce::LinuxEventLoop::registerFdCallback (fd, [weak = std::weak_ptr<Shared> (shared)] (int)
                                                  {
            if (auto context = weak.lock())
                context->handleEvents(); });

        servedFds.push_back (fd);
    }
}

void LibusbBus::deliverPending()
{
    auto events = shared->takeQueue();

    for (size_t i = 0; i < events.size(); ++i)
    {
        auto* device = events[i].device;

        // A listener may stop the bus from its callback: nothing is reported after that.
        if (listener != nullptr)
        {
            if (events[i].arrived)
            {
                const auto leavesAgain = std::any_of (events.begin() + (std::ptrdiff_t) i + 1, events.end(),
                                                      [device] (const auto& e)
                                                      { return e.device == device && ! e.arrived; });

                if (present.find (device) == present.end() && refused.find (device) == refused.end() && ! leavesAgain)
                    openAndReport (device);
            }
            else if (auto wasRefused = refused.find (device); wasRefused != refused.end())
            {
                const auto locationId = wasRefused->second;
                libusb_unref_device (wasRefused->first);
                refused.erase (wasRefused);
                listener->usbDeviceRemoved (locationId);
            }
            else if (auto known = present.find (device); known != present.end())
            {
                const auto gone = known->second;
                present.erase (known);
                gone->deviceRemoved();
                listener->usbDeviceRemoved (gone->getLocationId());
            }
        }

        libusb_unref_device (device);
    }
}

void LibusbBus::openAndReport (libusb_device* device)
{
    if (present.find (device) != present.end())
        return;

    // The context lives on in each device object (aliasing the shared state).
    auto problem = UsbDevice::AccessProblem::none;
    auto opened = LibusbDevice::open (std::shared_ptr<libusb_context> (shared, shared->context), device, &problem);

    if (opened == nullptr)
    {
        // The user can mend this one: it is told, and its removal too.
        if (problem != UsbDevice::AccessProblem::none && refused.find (device) == refused.end())
        {
            const auto locationId = LibusbDevice::getLocationIdOf (device);
            refused[libusb_ref_device (device)] = locationId;
            listener->usbDeviceRefused (locationId, problem);
        }

        return;
    }

    present[device] = opened;
    listener->usbDeviceArrived (UsbDevice::Ptr (opened.get()));
}
