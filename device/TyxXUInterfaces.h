// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/PollThread.h"
#include "device/TyxXUInterface.h"
#include "device/usb/UsbBus.h"

#include <juce_events/juce_events.h>

#include <memory>

//==============================================================================
/**
    The connected units, in the order they arrived, and the current one.

    The list watches the USB bus for the supported products, builds a unit with its
    two modules for every device that arrives, drops it when the device leaves, and
    keeps one unit current: a unit that arrives becomes current only when none is,
    and after every removal the first unit of the list becomes current.

    Its lock is the one lock of the device layer: every unit holds it for each USB
    request, and an arrival holds it while it builds its unit.

    Arrivals and removals are delivered on the thread the bus chose: the message
    thread, or the caller of poll() for a polled bus. Units already present are found
    in the constructor, and read there on the calling thread unless told to wait for
    readArrivalsOn(). After readArrivalsOn(), a unit that arrives has its modules read
    on that thread instead, and is listed when the read is done.

    Owners should end their tasks and drop their unit references before the list
    goes; a unit that outlives it anyway stays safe to use and to release (its
    requests fail), as it keeps the lock alive.
*/
class TyxXUInterfaces : private UsbBus::Listener
{
public:
    /** When the units present at the start have their modules read. */
    enum class PresentUnits
    {
        /** In the constructor: they are listed when it returns. */
        readAtOnce,

        /** Like arrivals, once readArrivalsOn() is called: a slow unit does not hold
            the start. They count as units being read until then. */
        readLikeArrivals
    };

    /** Watches the given bus, which its owner chose; null watches nothing. */
    explicit TyxXUInterfaces (std::unique_ptr<UsbBus> bus, PresentUnits presentUnits = PresentUnits::readAtOnce);

    /** Stops watching, then releases the units (last first) and the current unit. */
    ~TyxXUInterfaces() override;

    //==============================================================================
    /** The current unit, or null when none is connected. */
    TyxXUInterface::Ptr getCurrentDevice();

    /** The unit at a position of devices, or null when the index is out of range. */
    TyxXUInterface::Ptr getDevice (int index);

    /** The connected units in order of arrival, taken at once. */
    juce::ReferenceCountedArray<TyxXUInterface> getDevices();

    /** Makes the unit at that position current, logging "Selected Tyx " with its
        description and its firmware version; nothing happens when the index is out
        of range or the unit already is current. */
    void setCurrentDeviceIndex (int index);

    /** A unit the program cannot talk to, and why. */
    struct UnreachableUnit
    {
        juce::uint32 locationId = 0;
        UsbDevice::AccessProblem problem = UsbDevice::AccessProblem::none;
    };

    /** Listed units whose requests cannot reach them, in list order, then the devices
        that could not be opened, in order of arrival. */
    juce::Array<UnreachableUnit> getUnreachableUnits();

    /** The program is quitting: every listed unit leaves (TyxXUInterface::leave: no
        request is sent any more, a transfer in flight is given up), and so does every
        unit that arrives from now on. Any thread; it never waits for the list lock,
        which a transfer in flight may hold. */
    void leaveAll();

    /** True once leaveAll() was called. */
    bool haveAllLeft() const noexcept { return allLeft.load(); }

    /** From now on a unit that arrives sends its module requests on that thread, so
        that a slow unit does not hold the thread that delivers arrivals (the message
        thread); the unit is listed when they are done, in the order the units arrived.
        A unit that leaves meanwhile gives up its requests and is never listed. Null
        reads them on the delivering thread again. The units present at the start
        that wait for this call are read from now on, on that thread or at once. Call it on the delivering thread,
        and with null before the thread goes. */
    void readArrivalsOn (PollThread* thread);

    /** True while a unit that arrived (or was present at the start) is not read yet:
        whether a unit will be listed is not decided. On the delivering thread. */
    bool isReadingUnits() const noexcept { return ! arrivals.isEmpty(); }

    /** For a polled bus: takes in arrivals and removals that are pending, on the
        calling thread. Callers on several threads take turns; call it without holding
        the list lock. */
    void poll();

    //==============================================================================
    /** The connected units in order of arrival. */
    juce::ReferenceCountedArray<TyxXUInterface> devices;

    /** The current unit; null only while devices is empty. */
    TyxXUInterface::Ptr currentDevice;

private:
    // Units share ownership of the lock, so it must exist before `lock` refers to it.
    std::shared_ptr<juce::CriticalSection> sharedLock;

public:
    /** Guards every USB request of every unit, and an arrival while it builds its
        unit. Recursive. The list's members are guarded by a lock of the list's own,
        which getCurrentDevice(), getDevice() and getDevices() take. */
    juce::CriticalSection& lock;

    /** Sends an asynchronous message when a unit arrived or left and when another unit
        became current. */
    juce::ChangeBroadcaster changeBroadcaster;

private:
    //==============================================================================
    void usbDeviceArrived (UsbDevice::Ptr device) override;
    void usbDeviceRemoved (juce::uint32 locationId) override;
    void usbDeviceRefused (juce::uint32 locationId, UsbDevice::AccessProblem problem) override;

    static juce::uint8 readModulePopulation (TyxXUInterface& unit);
    static void buildModules (TyxXUInterface& unit);

    /** A new unit for the device, which a removal or a quit can make leave from now on. */
    TyxXUInterface::Ptr makeUnit (UsbDevice::Ptr device);

    /** Lists a unit whose modules have been read, unless a unit at its location is
        listed already, and makes the first unit current when none is. */
    void listUnit (TyxXUInterface::Ptr unit);

    /** A unit whose modules are being read on the arrival thread. */
    struct Arrival
    {
        TyxXUInterface::Ptr unit;
        std::unique_ptr<PollThread::Client> read; // null until its read is posted
        bool removed = false;                     // its device left during the read
    };

    /** Reads the arrival's modules on the arrival thread, or at once without one. */
    void startRead (Arrival& arrival);
    void arrivalRead (Arrival& arrival);

    /** Sends the change message later, on the message thread. */
    void announceChange();

    struct Announcer : public juce::AsyncUpdater
    {
        explicit Announcer (TyxXUInterfaces& owner)
            : list (owner)
        {
        }
        ~Announcer() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

        TyxXUInterfaces& list;
        bool held = false; // message thread
    };

    Announcer announcer { *this };

    PollThread* arrivalThread = nullptr;
    bool presentUnitsWait = false;      // until the first readArrivalsOn()
    juce::OwnedArray<Arrival> arrivals; // the delivering thread's

    std::unique_ptr<UsbBus> bus;
    juce::Array<UnreachableUnit> refusedDevices; // written under membershipLock, like devices

    // Held by every writer of devices and currentDevice, and by their readers off the
    // delivering thread: the list changes and is read without waiting for a transfer
    // in flight. It also guards the units that may leave, so that a removal or a quit
    // can make a unit leave while its transfer holds the unit lock.
    juce::CriticalSection membershipLock;
    juce::Array<TyxXUInterface*> leavableUnits;
    std::atomic<bool> allLeft { false };

    void makeLeave (juce::uint32 locationId);

    // Not the list lock: a bus calls back into the list under its own delivery lock,
    // and the list lock is taken inside that, never around it.
    juce::CriticalSection pollLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxXUInterfaces)
};
