// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/usb/UsbDevice.h"
#include "simulator/SimulatedUnit.h"

#include <atomic>
#include <optional>
#include <vector>

/**
    A simulated unit as one USB device of the seam: what the host reads on
    enumeration, taken from the unit when the device is made, and control transfers
    answered by the unit's firmware model.

    A unit whose host access is SimulatedUnit::HostAccess::kernelDriver refuses every
    request to its audio control interface as busy, as usbfs does while the kernel's
    audio driver holds it.

    For tests it records every transfer (unless told not to: the program and the
    library run for days), fails chosen transfers, shortens replies,
    adds latency (a wait that unplug() and abandonTransfers() end) and counts transfers that were in flight at the same time (on this
    device, and on any simulated device of the process). After unplug() every transfer
    fails with errorNoDevice.
*/
class SimulatedUsbDevice : public UsbDevice
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SimulatedUsbDevice>;

    explicit SimulatedUsbDevice (SimulatedUnit::Ptr unit);
    ~SimulatedUsbDevice() override;

    SimulatedUnit& getUnit() const noexcept { return *unit; }
    SimulatedUnit::Ptr getUnitPtr() const noexcept { return unit; }

    /** What the unit reported when this device enumerated. */
    const SimulatedUnit::Identity& getIdentity() const noexcept { return identity; }

    //==============================================================================
    juce::uint16 getReleaseNumber() const override { return identity.firmwareVersion; }
    juce::uint8 getNumConfigurations() const override { return identity.numConfigurations; }
    juce::uint32 getLocationId() const override { return identity.locationId; }
    juce::Array<juce::uint8> getInterfaceClasses() override { return identity.interfaceClasses; }
    juce::uint16 getProductId() const noexcept { return identity.productId; }

    using UsbDevice::controlTransfer;
    int controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value,
                         juce::uint16 index, juce::uint8* data, juce::uint16 length, int timeoutMs) override;

    juce::String describeLastError() const override;
    void abandonTransfers() override;
    AccessProblem getAccessProblem() const override;
    bool isSimulated() const override { return true; }

    //==============================================================================
    /** One transfer as it happened. */
    struct Record
    {
        SimulatedUnit::Setup setup;
        juce::MemoryBlock dataOut; // host to device: what the host sent
        juce::MemoryBlock dataIn;  // device to host: what reached the host's buffer
        juce::Thread::ThreadID thread = nullptr;
        int result = 0;
    };

    /** Every transfer since the device was made (or the records were cleared) while
        recording was on. */
    std::vector<Record> getRecords() const;
    void clearRecords();

    /** Recording is on for a new device; off, transfers leave no trace. */
    void setRecording (bool shouldRecord) noexcept { recording = shouldRecord; }

    /** The number of recorded transfers with this selector (wValue's high byte) on this
        entity (wIndex's high byte); -1 matches any. */
    int countRequests (int selector, int entity = -1) const;

    //==============================================================================
    /** A rule that makes matching transfers fail or come back short. Fields left at
        -1 match anything. */
    struct Fault
    {
        int request = -1;      // bRequest
        int selector = -1;     // wValue's high byte
        int channel = -1;      // wValue's low byte
        int entity = -1;       // wIndex's high byte
        int direction = -1;    // 0 host to device, 1 device to host
        int occurrence = 1;    // the first matching transfer that fails, counted from 1
        int times = 1;         // how many matching transfers fail from there on; 0 for all
        int error = errorPipe; // the result, when shortBy is 0
        int shortBy = 0;       // when above 0: the transfer happens, but the reply is this many bytes short
    };

    /** Adds a rule; rules are tried in the order they were added. */
    void addFault (const Fault& fault);
    void clearFaults();

    /** Shorthand: the n-th transfer (from 1) with this selector fails with error. */
    void failRequest (int selector, int error = errorPipe, int occurrence = 1);

    /** Every transfer takes at least this long (or the unit's own latency, when that is
        longer). One that would outlast its time-out fails with errorTimeout when the
        time-out has passed, without reaching the unit, as a wedged unit's would. A
        latency changed while a transfer waits applies to that transfer. */
    void setLatency (int milliseconds);

    //==============================================================================
    /** The transfers in flight on this device now. */
    int getInFlight() const noexcept { return inFlight.load(); }

    /** The most transfers that were in flight at once on this device (1 when they never
        overlapped, 0 before the first transfer). */
    int getMaxInFlight() const noexcept { return maxInFlight.load(); }

    /** How many transfers began while another one was in flight on this device. */
    int getOverlapCount() const noexcept { return overlaps.load(); }

    /** The same over every simulated device of the process: the device lock serialises
        the transfers of all units, not only those of one. */
    static int getProcessOverlapCount() noexcept;
    static void resetProcessOverlapCount() noexcept;

    //==============================================================================
    /** The device leaves the bus: transfers fail with errorNoDevice from now on, and
        one waiting out its latency ends its wait. */
    void unplug();
    bool isUnplugged() const noexcept { return unplugged.load(); }

private:
    struct ActiveFault
    {
        Fault fault;
        int matches = 0;
    };

    const SimulatedUnit::Ptr unit;
    const SimulatedUnit::Identity identity;

    juce::CriticalSection recordLock;
    std::vector<Record> records;
    std::vector<ActiveFault> faults;
    juce::String lastError;

    std::atomic<int> latencyMs { 0 };
    std::atomic<int> inFlight { 0 };
    std::atomic<int> maxInFlight { 0 };
    std::atomic<int> overlaps { 0 };
    std::atomic<bool> unplugged { false };
    std::atomic<bool> recording { true };
    std::atomic<bool> refusedAsBusy { false };
    std::atomic<bool> abandoned { false };

    // Signalled by unplug() and abandonTransfers(): a latency is waited on it.
    juce::WaitableEvent wakeUp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedUsbDevice)
};
