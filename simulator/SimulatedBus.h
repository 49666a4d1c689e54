// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbBus.h"
#include "simulator/SimulatedUsbDevice.h"

#include <map>

/**
    A USB bus of simulated units. Tests plug and unplug units while it runs;
    a unit whose host access is SimulatedUnit::HostAccess::noPermission is reported as
    refused rather than arrived; a bus
    made on a folder also watches it, so that a unit file put into the folder plugs a
    unit in and a file taken out unplugs it, from any process. A unit that changes
    what it reports on enumeration (entering or leaving firmware-upgrade mode, say)
    leaves the bus and comes back under the same location id.

    Arrivals and removals reach the listener as the Delivery says: posted to the
    message thread, or taken in by poll() on the caller's thread.
*/
class SimulatedBus : public UsbBus
    , private SimulatedUnit::Listener
{
public:
    /** A bus with no unit; with a folder, the units of its unit files ("*.xml", hidden
        files excepted) are plugged in at once, in file-name order. */
    explicit SimulatedBus (Delivery delivery, const juce::File& folder = {});
    ~SimulatedBus() override;

    //==============================================================================
    void start (UsbBus::Listener& listener) override;
    void stop() override;
    void poll() override;

    //==============================================================================
    /** Plugs a unit in (it may be plugged in several times, as a hub full of the same
        unit would be). Returns its device. */
    SimulatedUsbDevice::Ptr plug (SimulatedUnit::Ptr unit);

    /** Pulls the first device with that location id out; false when there is none. */
    bool unplug (juce::uint32 locationId);
    bool unplug (const SimulatedUsbDevice::Ptr& device);

    /** The device leaves and comes back as a new device with what the unit reports
        now; returns the new device, or null when none has that location id. */
    SimulatedUsbDevice::Ptr reenumerate (juce::uint32 locationId);

    /** The device plugged in at a location, or null. */
    SimulatedUsbDevice::Ptr getDevice (juce::uint32 locationId) const;

    /** The devices on the bus, in the order they were plugged in. */
    juce::Array<SimulatedUsbDevice::Ptr> getDevices() const;

    /** The device of a unit file of the folder, or null. */
    SimulatedUsbDevice::Ptr getDeviceForFile (const juce::String& fileName) const;

    /** The watched folder (none for a bus without one). */
    const juce::File& getFolder() const noexcept { return folder; }

    /** Brings the plugged units in line with the folder's files now, without waiting
        for the folder watch. */
    void rescanFolder();

    /** Whether the devices on the bus, and those plugged in later, record their
        transfers (on for a new bus). */
    void setRecordingTransfers (bool shouldRecord);

private:
    //==============================================================================
    struct Event
    {
        SimulatedUsbDevice::Ptr arrived; // null for a removal
        juce::uint32 removedLocationId = 0;
        bool refused = false; // arrived, but this user may not open it
    };

    struct Pending;
    class FolderWatch;

    void simulatedUnitIdentityChanged (SimulatedUnit& unit) override;

    void updateWatchedUnits();
    SimulatedUsbDevice::Ptr plugLocked (SimulatedUnit::Ptr unit);
    void unplugLocked (int index);
    void queue (Event event);
    void deliver();
    void fileAppeared (const juce::String& fileName);
    void fileGone (const juce::String& fileName);
    static bool isUnitFileName (const juce::String& fileName);
    static bool isRefused (const SimulatedUsbDevice& device);

    const Delivery delivery;
    const juce::File folder;

    juce::CriticalSection lock, watchLock;
    juce::Array<SimulatedUsbDevice::Ptr> devices;
    juce::Array<SimulatedUnit::Ptr> watchedUnits;
    std::map<juce::String, SimulatedUsbDevice::Ptr> fileDevices;
    std::shared_ptr<Pending> pending;
    std::unique_ptr<FolderWatch> watch;
    bool recordingTransfers = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedBus)
};
