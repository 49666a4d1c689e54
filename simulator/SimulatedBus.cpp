// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedBus.h"

#include "device/usb/UsbProducts.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <sys/inotify.h>
#include <unistd.h>

//==============================================================================
/*  What is waiting for the listener. Posted deliveries hold it by a weak pointer, so
    one that runs after the bus is gone does nothing.
*/
struct SimulatedBus::Pending
{
    // Held while the listener is called, and by stop(): nothing is reported after
    // stop() returns.
    juce::CriticalSection deliveryLock;
    // Guards listener, events and posted, and is held only for short steps, so queue() can add an
    // event while a callback runs. Where several locks are held together, they are taken in the
    // order deliveryLock, bus lock, queueLock.
    juce::CriticalSection queueLock;
    // Null before start() and after stop(); queue() drops events while it is null.
    UsbBus::Listener* listener = nullptr;
    std::vector<Event> events;
    // True while a posted delivery has yet to empty the queue, so that a burst of events posts one
    // message and not one each.
    bool posted = false;

    // Hands out the events in the order they were queued, one per turn. The listener is read
    // afresh each turn, so a stop() made from inside a callback ends the loop at the next turn.
    void deliver()
    {
        const juce::ScopedLock dl (deliveryLock);

        for (;;)
        {
            Event event;
            UsbBus::Listener* target = nullptr;

            {
                const juce::ScopedLock ql (queueLock);

                // The empty test and the reset of posted share one hold of queueLock. An event
                // queued just after it therefore finds posted false and posts a new delivery,
                // instead of waiting for one that has already finished.
                if (listener == nullptr || events.empty())
                {
                    events.clear();
                    posted = false;
                    return;
                }

                // The event is moved out so that queueLock is free again before the listener is
                // called.
                event = std::move (events.front());
                events.erase (events.begin());
                target = listener;
            }

            if (event.arrived != nullptr && event.refused)
                target->usbDeviceRefused (event.arrived->getLocationId(), UsbDevice::AccessProblem::noPermission);
            else if (event.arrived != nullptr)
                target->usbDeviceArrived (event.arrived);
            else
                target->usbDeviceRemoved (event.removedLocationId);
        }
    }
};

//==============================================================================
/*  An inotify watch on the folder. Its fd is served by the message loop for
    Delivery::messageThread and read by poll() for Delivery::polled.
*/
class SimulatedBus::FolderWatch
{
public:
    FolderWatch (SimulatedBus& b, const juce::File& folder)
        : bus (b)
    {
        // readEvents() reads until nothing is left, so the fd must be non-blocking, or the last
        // read would hang the caller.
        fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

        // IN_CLOSE_WRITE reports a file once its writer has closed it, not while it is half
        // written; IN_MOVED_TO covers a file renamed into place.
        if (fd >= 0)
            watchDescriptor = ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(),
                                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);

        // A failed watch is logged and not fatal: registration and readEvents() then do nothing,
        // while rescanFolder() still works when called directly.
        if (fd < 0 || watchDescriptor < 0)
            juce::Logger::writeToLog ("Simulated bus cannot watch " + folder.getFullPathName());
    }

    ~FolderWatch()
    {
        // Never close a registered fd: the event loop would poll a dead one.
        unregisterFromMessageLoop();

        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const noexcept { return fd >= 0 && watchDescriptor >= 0; }

    /** From the message thread only: the event loop then reads the watch. */
    void registerWithMessageLoop()
    {
        // A second start() without a stop() between comes here again and must not register the fd
        // twice.
        if (! isWatching() || registered)
            return;

        // The callback holds a bare pointer to this watch, so it has to be unregistered before the
        // watch is destroyed.
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int)
                                                  { readEvents(); });
        registered = true;
    }

    void unregisterFromMessageLoop()
    {
        // A polled bus never registers, so stop() and the destructor often arrive here with
        // nothing to undo.
        if (registered)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

        registered = false;
    }

    /** Takes in every event that is waiting (one read may hold several). */
    void readEvents()
    {
        if (! isWatching())
            return;

        // The kernel writes whole inotify_event records into the buffer, hence the alignment. It
        // must hold at least one record with the longest file name, or the read fails.
        alignas (inotify_event) char buffer[8192];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            // With a non-blocking fd a drained queue shows as -1, which is the normal way out of
            // the loop.
            if (n <= 0)
                return;

            for (ssize_t offset = 0; offset < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                // Records vary in length: the 16-byte header is followed by len bytes of padded
                // name, so a record with len 16 moves the offset on by 32. Advancing here, before
                // the tests, lets each continue below go to the next record.
                offset += (ssize_t) (sizeof (inotify_event) + event->len);

                // The kernel dropped events, so single names can no longer be relied on; comparing
                // the whole folder with the plugged files makes up for what was lost.
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                {
                    bus.rescanFolder();
                    continue;
                }

                // Events about the watched folder itself carry no name.
                if (event->len == 0)
                    continue;

                const auto name = juce::String::fromUTF8 (event->name);

                // A rename within the folder comes as two events, so a.xml becoming b.xml unplugs
                // the device of a.xml and then plugs one in for b.xml.
                if ((event->mask & (IN_MOVED_FROM | IN_DELETE)) != 0)
                    bus.fileGone (name);
                else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0)
                    bus.fileAppeared (name);
            }
        }
    }

private:
    SimulatedBus& bus;
    int fd = -1;
    int watchDescriptor = -1;
    bool registered = false;
};

//==============================================================================
SimulatedBus::SimulatedBus (Delivery d, const juce::File& f)
    : delivery (d)
    , folder (f)
    , pending (std::make_shared<Pending>())
{
    // Without a folder there is no watch, and units come and go through plug() and unplug() alone.
    if (folder == juce::File())
        return;

    if (! folder.isDirectory())
    {
        juce::Logger::writeToLog ("Simulated bus folder not found: " + folder.getFullPathName());
        return;
    }

    // Watch before the first scan, so that no file slips between the two.
    watch = std::make_unique<FolderWatch> (*this, folder);
    // Nobody listens yet, so these arrivals are not queued; start() reports them. A file seen by
    // both the scan and the watch is plugged in once, because fileAppeared() finds its entry the
    // second time.
    rescanFolder();
}

SimulatedBus::~SimulatedBus()
{
    stop();
    watch.reset();

    // Without the bus lock: a unit holds its listener list's lock while it tells us of
    // a change, and we take the bus lock then.
    const juce::ScopedLock wl (watchLock);
    juce::Array<SimulatedUnit::Ptr> units;

    {
        const juce::ScopedLock sl (lock);
        units.swapWith (watchedUnits);
    }

    for (auto& unit : units)
        unit->removeListener (this);
}

//==============================================================================
void SimulatedBus::start (UsbBus::Listener& l)
{
    juce::Array<SimulatedUsbDevice::Ptr> present;
    // Held to the end of start(), so an event queued by another thread meanwhile is delivered only
    // after the devices already present have been reported.
    const juce::ScopedLock dl (pending->deliveryLock);

    {
        // The listener is set and the devices are listed under one hold of the bus lock, which
        // plugging also needs. A device is thus either in the list or queued as an event, never
        // both and never neither.
        const juce::ScopedLock sl (lock);

        {
            const juce::ScopedLock ql (pending->queueLock);
            pending->listener = &l;
            pending->events.clear();
        }

        // In the order of the product table; units of other products are not seen.
        for (auto productId : UsbProducts::productIds)
            for (auto& device : devices)
                if (device->getProductId() == productId)
                    present.add (device);
    }

    // A polled bus leaves the fd alone here; poll() reads it on the caller's thread.
    if (watch != nullptr && delivery == Delivery::messageThread)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            watch->registerWithMessageLoop();
        }
        else
        {
            // The event loop takes registrations from its own thread only.
            std::weak_ptr<Pending> alive = pending;
            // The bus may be destroyed or stopped before this runs. The weak pointer is tried
            // before the bus is touched, and a null listener means that stop() came first, after
            // which the fd must not be registered.
            juce::MessageManager::callAsync ([this, alive]
                                             {
                                                 if (auto p = alive.lock())
                                                     if (watch != nullptr && p->listener != nullptr)
                                                         watch->registerWithMessageLoop(); });
        }
    }

    // The bus lock is free by now, so the listener may call back into the bus from these reports.
    for (auto& device : present)
    {
        if (isRefused (*device))
            l.usbDeviceRefused (device->getLocationId(), UsbDevice::AccessProblem::noPermission);
        else
            l.usbDeviceArrived (device);
    }
}

void SimulatedBus::stop()
{
    {
        // Waits for a callback running on another thread. The lock is re-entrant, so a listener
        // may also call stop() from its own callback.
        const juce::ScopedLock dl (pending->deliveryLock);
        const juce::ScopedLock ql (pending->queueLock);
        pending->listener = nullptr;
        pending->events.clear();
    }

    if (watch != nullptr)
        watch->unregisterFromMessageLoop();
}

void SimulatedBus::poll()
{
    // The watch is read first, so a file change that is already waiting is reported by this same
    // call. The read does not block when there is nothing.
    if (watch != nullptr)
        watch->readEvents();

    if (delivery == Delivery::polled)
        pending->deliver();
}

//==============================================================================
SimulatedUsbDevice::Ptr SimulatedBus::plug (SimulatedUnit::Ptr unit)
{
    if (unit == nullptr)
        return nullptr;

    SimulatedUsbDevice::Ptr device;

    {
        const juce::ScopedLock sl (lock);
        device = plugLocked (unit);
    }

    updateWatchedUnits();
    return device;
}

void SimulatedBus::updateWatchedUnits()
{
    // A unit is listened to while one of its devices is on the bus, and only then (a
    // unit holds its file's lock open: a bus replugged for hours must not collect
    // them). The listener calls are made without the bus lock, since a unit holds its
    // listener list's lock while it tells us of a change and we take the bus lock
    // then; watchLock keeps each decision and its calls together, so that updates
    // made in any order end with what the bus holds.
    const juce::ScopedLock wl (watchLock);
    juce::Array<SimulatedUnit::Ptr> added, left;

    {
        const juce::ScopedLock sl (lock);
        juce::Array<SimulatedUnit::Ptr> present;

        for (auto& device : devices)
            present.addIfNotAlreadyThere (device->getUnitPtr());

        for (auto& unit : present)
            if (! watchedUnits.contains (unit))
                added.add (unit);

        for (auto& unit : watchedUnits)
            if (! present.contains (unit))
                left.add (unit);

        watchedUnits.swapWith (present);
    }

    for (auto& unit : left)
        unit->removeListener (this);

    for (auto& unit : added)
    {
        unit->addListener (this);

        // A change made before we listened is caught up with.
        simulatedUnitIdentityChanged (*unit);
    }
}

// The caller holds the bus lock and has already called watchUnit().
SimulatedUsbDevice::Ptr SimulatedBus::plugLocked (SimulatedUnit::Ptr unit)
{
    SimulatedUsbDevice::Ptr device = new SimulatedUsbDevice (unit);
    device->setRecording (recordingTransfers);
    devices.add (device);

    // A device of an unsupported product is on the bus and can be looked up, but the listener does
    // not hear of it. unplugLocked() makes the same test, so removals match arrivals.
    if (UsbProducts::isSupported (UsbProducts::vendorId, device->getProductId()))
        queue ({ device, 0, isRefused (*device) });

    return device;
}

bool SimulatedBus::unplug (juce::uint32 locationId)
{
    bool found = false;

    {
        const juce::ScopedLock sl (lock);

        for (int i = 0; i < devices.size() && ! found; ++i)
        {
            if (devices[i]->getLocationId() == locationId)
            {
                unplugLocked (i);
                found = true;
            }
        }
    }

    updateWatchedUnits();
    return found;
}

bool SimulatedBus::unplug (const SimulatedUsbDevice::Ptr& device)
{
    {
        const juce::ScopedLock sl (lock);
        const auto index = devices.indexOf (device);

        if (index < 0)
            return false;

        unplugLocked (index);
    }

    updateWatchedUnits();
    return true;
}

void SimulatedBus::unplugLocked (int index)
{
    jassert (juce::isPositiveAndBelow (index, devices.size()));
    // A reference of our own keeps the device alive after it leaves the array.
    auto device = devices[index];
    devices.remove (index);
    device->unplug();

    for (auto it = fileDevices.begin(); it != fileDevices.end(); ++it)
    {
        if (it->second == device)
        {
            // Erasing invalidates the iterator, so the loop has to stop here.
            fileDevices.erase (it);
            break;
        }
    }

    // A null arrived pointer is what marks the event as a removal in deliver().
    if (UsbProducts::isSupported (UsbProducts::vendorId, device->getProductId()))
        queue ({ nullptr, device->getLocationId() });
}

SimulatedUsbDevice::Ptr SimulatedBus::reenumerate (juce::uint32 locationId)
{
    // Held throughout, so other threads never find the device missing in between, and the removal
    // is queued directly before the arrival. Callers may already hold this re-entrant lock.
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < devices.size(); ++i)
    {
        auto old = devices[i];

        if (old->getLocationId() != locationId)
            continue;

        // unplugLocked() erases the file's entry, so the name is saved first and given to the new
        // device below. Without that, fileGone() would no longer find the device.
        std::optional<juce::String> fileName;

        for (auto& [name, device] : fileDevices)
            if (device == old)
                fileName = name;

        unplugLocked (i);
        // The unit stays watched, as releaseLeftUnits() is not called between the two steps. The
        // new device goes to the end of the array.
        auto fresh = plugLocked (old->getUnitPtr());

        if (fileName.has_value())
            fileDevices[*fileName] = fresh;

        return fresh;
    }

    return nullptr;
}

void SimulatedBus::setRecordingTransfers (bool shouldRecord)
{
    const juce::ScopedLock sl (lock);
    recordingTransfers = shouldRecord;

    for (auto& device : devices)
        device->setRecording (shouldRecord);
}

SimulatedUsbDevice::Ptr SimulatedBus::getDevice (juce::uint32 locationId) const
{
    const juce::ScopedLock sl (lock);

    for (auto& device : devices)
        if (device->getLocationId() == locationId)
            return device;

    return nullptr;
}

juce::Array<SimulatedUsbDevice::Ptr> SimulatedBus::getDevices() const
{
    const juce::ScopedLock sl (lock);
    return devices;
}

SimulatedUsbDevice::Ptr SimulatedBus::getDeviceForFile (const juce::String& fileName) const
{
    const juce::ScopedLock sl (lock);
    auto found = fileDevices.find (fileName);
    return found != fileDevices.end() ? found->second : nullptr;
}

//==============================================================================
void SimulatedBus::simulatedUnitIdentityChanged (SimulatedUnit& unit)
{
    const juce::ScopedLock sl (lock);
    const auto now = unit.getIdentity();

    // Loops over a copy, because reenumerate() changes the array. Devices whose identity already
    // matches stay plugged in.
    for (auto& device : juce::Array<SimulatedUsbDevice::Ptr> (devices))
        if (&device->getUnit() == &unit && device->getIdentity() != now)
            reenumerate (device->getLocationId());
}

void SimulatedBus::queue (Event event)
{
    const juce::ScopedLock ql (pending->queueLock);

    // Before start() and after stop() nobody listens; start() reports what is present.
    if (pending->listener == nullptr)
        return;

    pending->events.push_back (std::move (event));

    // In polled mode the event simply waits for poll().
    if (delivery == Delivery::messageThread && ! pending->posted)
    {
        std::weak_ptr<Pending> target = pending;
        // callAsync returns false when the message could not be posted; posted then stays false
        // and the next event tries again.
        pending->posted = juce::MessageManager::callAsync ([target]
                                                           {
                                                               if (auto p = target.lock())
                                                                   p->deliver(); });
    }
}

//==============================================================================
bool SimulatedBus::isRefused (const SimulatedUsbDevice& device)
{
    return device.getIdentity().hostAccess == SimulatedUnit::HostAccess::noPermission;
}

bool SimulatedBus::isUnitFileName (const juce::String& fileName)
{
    // The case of the extension does not matter, so A.XML counts, while .a.xml is hidden and does
    // not.
    return fileName.endsWithIgnoreCase (".xml") && ! fileName.startsWithChar ('.');
}

void SimulatedBus::fileAppeared (const juce::String& fileName)
{
    if (! isUnitFileName (fileName))
        return;

    {
        const juce::ScopedLock sl (lock);
        auto known = fileDevices.find (fileName);

        if (known != fileDevices.end())
        {
            // Rewritten: by a request of one of the processes sharing the unit, or by
            // hand. The unit reloads by itself; only what it reports on enumeration
            // needs the device to come back.
            auto device = known->second;

            if (device->getUnit().getIdentity() != device->getIdentity())
                reenumerate (device->getLocationId());

            return;
        }
    }

    juce::String error;
    auto unit = SimulatedUnit::openFile (folder.getChildFile (fileName), error);

    if (unit == nullptr)
    {
        juce::Logger::writeToLog ("Simulated unit not plugged in: " + error);
        return;
    }

    {
        const juce::ScopedLock sl (lock);

        if (fileDevices.find (fileName) == fileDevices.end())
            fileDevices[fileName] = plugLocked (unit);
    }

    updateWatchedUnits();
}

void SimulatedBus::fileGone (const juce::String& fileName)
{
    // Events tell only that something happened to the name: a unit file that is
    // rewritten in place of itself also moves away, a moment after its new text
    // arrived. Only a file that is not there now is gone.
    if (folder.getChildFile (fileName).existsAsFile())
        return;

    {
        const juce::ScopedLock sl (lock);
        auto known = fileDevices.find (fileName);

        if (known == fileDevices.end())
            return;

        const auto index = devices.indexOf (known->second);

        if (index >= 0)
            unplugLocked (index);
        else
            fileDevices.erase (known);
    }

    updateWatchedUnits();
}

void SimulatedBus::rescanFolder()
{
    // If the folder itself has gone, the plugged units stay as they are.
    if (! folder.isDirectory())
        return;

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    files.removeIf ([] (const juce::File& f)
                    { return ! isUnitFileName (f.getFileName()); });
    // Sorting makes the plug-in order follow the file names and not the order in which the
    // directory is listed.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });

    juce::StringArray present, gone;

    for (auto& f : files)
        present.add (f.getFileName());

    {
        const juce::ScopedLock sl (lock);

        // Names are only collected here: fileGone() erases entries from this map and needs the bus
        // lock released before it lets units go.
        for (auto& [name, device] : fileDevices)
            if (! present.contains (name))
                gone.add (name);
    }

    for (auto& name : gone)
        fileGone (name);

    // Files already plugged in are passed on too, so that a changed identity is noticed.
    for (auto& name : present)
        fileAppeared (name);
}
