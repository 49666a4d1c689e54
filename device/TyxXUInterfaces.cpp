// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxXUInterfaces.h"

#include "device/ControlSelectors.h"
#include "device/TyxXUInterfaceUsb.h"

TyxXUInterfaces::TyxXUInterfaces (std::unique_ptr<UsbBus> busToWatch, PresentUnits presentUnits)
    : sharedLock (std::make_shared<juce::CriticalSection>())
    , lock (*sharedLock)
    , presentUnitsWait (presentUnits == PresentUnits::readLikeArrivals)
    , bus (std::move (busToWatch))
{
    if (bus != nullptr)
        bus->start (*this);
}

TyxXUInterfaces::~TyxXUInterfaces()
{
    if (bus != nullptr)
        bus->stop();

    // A unit still being read is never listed, and nothing is announced any more.
    arrivals.clear();
    announcer.cancelPendingUpdate();

    {
        const juce::ScopedLock sl (lock);
        const juce::ScopedLock ml (membershipLock);
        leavableUnits.clear();

        while (! devices.isEmpty())
            devices.removeLast();

        devices.clear();
        currentDevice = nullptr;
    }

    // The units let their devices go before the backend that made them.
    bus.reset();
}

//==============================================================================
TyxXUInterface::Ptr TyxXUInterfaces::getCurrentDevice()
{
    const juce::ScopedLock ml (membershipLock);
    return currentDevice;
}

TyxXUInterface::Ptr TyxXUInterfaces::getDevice (int index)
{
    const juce::ScopedLock ml (membershipLock);
    return devices[index];
}

juce::ReferenceCountedArray<TyxXUInterface> TyxXUInterfaces::getDevices()
{
    const juce::ScopedLock ml (membershipLock);
    return devices;
}

void TyxXUInterfaces::setCurrentDeviceIndex (int index)
{
    TyxXUInterface::Ptr unit;

    // Only the list's own lock: a user's pick does not wait for a transfer in flight.
    {
        const juce::ScopedLock ml (membershipLock);

        if (! juce::isPositiveAndBelow (index, devices.size()))
            return;

        unit = devices[index];

        if (unit == currentDevice)
            return;

        currentDevice = unit;
    }

    juce::Logger::writeToLog ("Selected Tyx " + unit->getDescription());
    juce::Logger::writeToLog ("Tyx firmware version " + juce::String::toHexString ((int) unit->deviceInfo->firmwareVersion));
    announceChange();
}

juce::Array<TyxXUInterfaces::UnreachableUnit> TyxXUInterfaces::getUnreachableUnits()
{
    const juce::ScopedLock ml (membershipLock);
    juce::Array<UnreachableUnit> units;

    for (auto* unit : devices)
        if (auto& device = unit->deviceInfo->device; device != nullptr)
            if (const auto problem = device->getAccessProblem(); problem != UsbDevice::AccessProblem::none)
                units.add ({ unit->deviceInfo->locationId, problem });

    units.addArray (refusedDevices);
    return units;
}

void TyxXUInterfaces::leaveAll()
{
    const juce::ScopedLock ll (membershipLock);
    allLeft = true;

    for (auto* unit : leavableUnits)
        unit->leave (TyxXUInterface::Leaving::programQuits);
}

void TyxXUInterfaces::makeLeave (juce::uint32 locationId)
{
    const juce::ScopedLock ll (membershipLock);

    for (int i = leavableUnits.size(); --i >= 0;)
    {
        auto* unit = leavableUnits.getUnchecked (i);

        if (unit->deviceInfo->locationId == locationId)
        {
            unit->leave (TyxXUInterface::Leaving::unplugged);
            leavableUnits.remove (i);
        }
    }
}

void TyxXUInterfaces::readArrivalsOn (PollThread* thread)
{
    arrivalThread = thread;
    presentUnitsWait = false;

    // The units present at the start that waited for it, in the order they were found;
    // a read done at once removes its arrival.
    juce::Array<Arrival*> waiting;

    for (auto* arrival : arrivals)
        if (arrival->read == nullptr)
            waiting.add (arrival);

    for (auto* arrival : waiting)
        startRead (*arrival);
}

void TyxXUInterfaces::announceChange()
{
    // Only arrivals read on a thread can make a change wait (Announcer).
    if (arrivalThread != nullptr)
        announcer.triggerAsyncUpdate();
    else
        changeBroadcaster.sendChangeMessage();
}

void TyxXUInterfaces::Announcer::handleAsyncUpdate()
{
    // While units are read, the change waits until they are listed, as when they were
    // read at once: a unit that re-enumerates (a firmware restart) is seen replaced,
    // never gone for a moment.
    if (! list.arrivals.isEmpty())
    {
        held = true;
        return;
    }

    held = false;
    list.changeBroadcaster.sendSynchronousChangeMessage();
}

void TyxXUInterfaces::poll()
{
    const juce::ScopedLock sl (pollLock);

    if (bus != nullptr)
        bus->poll();
}

//==============================================================================
void TyxXUInterfaces::usbDeviceArrived (UsbDevice::Ptr device)
{
    if (device == nullptr)
        return;

    if (arrivalThread == nullptr && ! presentUnitsWait)
    {
        const juce::ScopedLock sl (lock);
        auto unit = makeUnit (device);
        buildModules (*unit);
        listUnit (unit);
        return;
    }

    auto* arrival = arrivals.add (new Arrival { makeUnit (device), nullptr });

    if (arrivalThread != nullptr)
        startRead (*arrival);
}

void TyxXUInterfaces::startRead (Arrival& arrival)
{
    if (arrivalThread == nullptr)
    {
        {
            const juce::ScopedLock sl (lock);
            buildModules (*arrival.unit);
        }

        arrivalRead (arrival);
        return;
    }

    // Each request takes the lock for its transfer; the reads of several arrivals run
    // one after the other, and their units are listed in that order.
    arrival.read = std::make_unique<PollThread::Client> (*arrivalThread);
    arrival.read->post ([unit = arrival.unit]
                        { buildModules (*unit); },
                        [this, &arrival]
                        { arrivalRead (arrival); });
}

TyxXUInterface::Ptr TyxXUInterfaces::makeUnit (UsbDevice::Ptr device)
{
    TyxXUInterface::Ptr unit (new TyxXUInterfaceUsb (device, sharedLock));

    const juce::ScopedLock ml (membershipLock);
    leavableUnits.add (unit.get());

    // Nothing more is sent once the program is quitting.
    if (haveAllLeft())
        unit->leave (TyxXUInterface::Leaving::programQuits);

    return unit;
}

void TyxXUInterfaces::arrivalRead (Arrival& arrival)
{
    auto unit = arrival.unit;
    const auto removed = arrival.removed;
    arrivals.removeObject (&arrival);

    if (arrivals.isEmpty() && announcer.held)
        announceChange();

    // Its removal was delivered while it was read: it goes as a listed unit would, and
    // the change says that no unit comes of it.
    if (removed)
    {
        juce::Logger::writeToLog ("Removed Tyx " + unit->getDescription());
        announceChange();
    }
    else
        listUnit (unit);
}

void TyxXUInterfaces::listUnit (TyxXUInterface::Ptr unit)
{
    const auto locationId = unit->deviceInfo->locationId;
    bool listed = false;

    for (auto* other : devices)
        listed = listed || other->deviceInfo->locationId == locationId;

    // A second device at a listed location is dropped; the listed unit stays.
    {
        const juce::ScopedLock ml (membershipLock);

        if (listed)
            leavableUnits.removeFirstMatchingValue (unit.get());
        else
            devices.add (unit);
    }

    if (! listed)
        announceChange();

    unit = nullptr;

    if (currentDevice == nullptr)
        setCurrentDeviceIndex (0);
}

void TyxXUInterfaces::usbDeviceRefused (juce::uint32 locationId, UsbDevice::AccessProblem problem)
{
    const juce::ScopedLock ml (membershipLock);
    refusedDevices.add ({ locationId, problem });
    announceChange();
}

void TyxXUInterfaces::usbDeviceRemoved (juce::uint32 locationId)
{
    // A read of that unit stops at its next request and its transfer in flight ends.
    // The list changes without the unit lock, so another unit's transfer in flight
    // does not hold the removal either.
    makeLeave (locationId);

    for (auto* arrival : arrivals)
        if (arrival->unit->deviceInfo->locationId == locationId)
            arrival->removed = true;

    for (int i = refusedDevices.size(); --i >= 0;)
    {
        if (refusedDevices.getReference (i).locationId == locationId)
        {
            const juce::ScopedLock ml (membershipLock);
            refusedDevices.remove (i);
            announceChange();
        }
    }

    for (int i = 0; i < devices.size(); ++i)
    {
        if (devices.getUnchecked (i)->deviceInfo->locationId == locationId)
        {
            juce::Logger::writeToLog ("Removed Tyx " + devices.getUnchecked (i)->getDescription());

            const juce::ScopedLock ml (membershipLock);
            devices.remove (i);
            announceChange();
            break;
        }
    }

    // Also after a removal of a device that was not listed: a user's choice of unit
    // does not survive a removal.
    if (devices.isEmpty())
    {
        const juce::ScopedLock ml (membershipLock);
        currentDevice = nullptr;
    }
    else
    {
        setCurrentDeviceIndex (0);
    }
}

//==============================================================================
juce::uint8 TyxXUInterfaces::readModulePopulation (TyxXUInterface& unit)
{
    // A unit in its firmware-upgrade loader knows nothing of its modules.
    if (unit.isInDFUMode())
        return 0;

    // Both firmware paths return the same packing, which buildModules takes apart: the code of
    // slot 0 in the low four bits, that of slot 1 in the high four.
    juce::uint8 population = 0;

    if (unit.hasFirmware (FirmwareGate::moduleTypes))
    {
        // A non-empty text means the request failed. The unit is then still built and listed, with
        // code 0 in both slots.
        if (unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::moduleTypes, 0, &population, 1, "module types").isNotEmpty())
            return 0;

        return population;
    }

    // Early firmware only tells whether a slot is empty, and knew only the A module.
    juce::uint8 status = 0;

    if (unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::moduleStatus, 0, &status, 1, "module status").isNotEmpty())
        return 0;

    // A set bit means an empty slot, and the bits run against the slot order: bit 1 is slot 0, bit
    // 0 is slot 1. A status of 0x01 gives the A module in slot 0 and none in slot 1.
    const juce::uint8 slot0 = (status & 0x02) == 0 ? ModuleType::aModule : ModuleType::none;
    const juce::uint8 slot1 = (status & 0x01) == 0 ? ModuleType::aModule : ModuleType::none;
    return (juce::uint8) (slot0 | (slot1 << 4));
}

// Adds one module per slot, in slot order, and hands each the number of inputs and outputs in the
// slots before it.
void TyxXUInterfaces::buildModules (TyxXUInterface& unit)
{
    const auto population = readModulePopulation (unit);
    const auto actualTypes = unit.getActualModuleTypes();
    const auto firmware = unit.deviceInfo->firmwareVersion;
    // The revision is the top four bits of the release number, left in place: 0x4830 gives 0x4000.
    // Firmware below the gate counts as revision 0.
    const auto hardwareRevision = (juce::uint16) (unit.hasFirmware (FirmwareGate::hardwareRevision) ? (firmware & 0xF000) : 0);

    int inputs = 0, outputs = 0;

    for (int slot = 0; slot < 2; ++slot)
    {
        // A population of 0x21 gives code 1 for slot 0 and code 2 for slot 1.
        const auto code = (juce::uint8) ((population >> (4 * slot)) & 0x0F);
        // Without a list of actual types, the reported code serves as the actual type too.
        const auto actualType = actualTypes.isEmpty() ? code : actualTypes[slot];

        auto module = TyxModule::create (code, slot, actualType, hardwareRevision, inputs, outputs);
        inputs += module->numInputs;
        outputs += module->numOutputs;
        // release() leaves the pointer empty, so the channel counts have to be read before this.
        unit.modules.add (module.release());
    }
}
