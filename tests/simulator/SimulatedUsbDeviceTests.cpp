// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUsbDevice.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Gives each caller its own unit with module codes 1 and 6 and its own device, so records, faults
// and counters kept by one device don't reach another test.
SimulatedUsbDevice::Ptr makeDevice()
{
    SimulatedUnit::Ptr unit = new SimulatedUnit();
    unit->setModule (0, 1);
    unit->setModule (1, 6);
    return new SimulatedUsbDevice (unit);
}

// One request of a sequence: a get (1 byte) or a set of a one-byte control.
struct Step
{
    bool isSet;
    int selector;
    int channel;
};

// Sends one step as a control transfer and returns the byte count, 1, or a UsbDevice error code.
// The byte is the payload of a set and the destination of a get, so a get can overwrite it.
int send (SimulatedUsbDevice& device, const Step& step, juce::uint8& byte)
{
    // The selector goes in the high byte of the value and the channel in the low byte: selector
    // 0x82 with channel 2 gives 0x8202. A channel above 255 would spill into the selector. In the
    // index, 0xa1 is the entity.
    return device.controlTransfer (step.isSet ? 0x21 : 0xa1, 0x01, (juce::uint16) ((step.selector << 8) | step.channel), 0xa100, &byte, 1);
}
} // namespace

//==============================================================================
TEST (SimulatedUsbDevice, ReportsWhatTheUnitHadWhenItEnumerated)
{
    SimulatedUnit::Ptr unit = new SimulatedUnit();
    unit->setFirmwareVersion (0x4820);
    unit->setLocationId (0x14a00000);
    SimulatedUsbDevice::Ptr device = new SimulatedUsbDevice (unit);
    // Changed after the device was built, so the device must still report 0x4820 below.
    unit->setFirmwareVersion (0x4830);

    EXPECT_EQ (device->getReleaseNumber(), 0x4820) << "the host learns a new version only when the unit enumerates again";
    EXPECT_EQ (device->getNumConfigurations(), 2);
    EXPECT_EQ (device->getLocationId(), 0x14a00000u);
    EXPECT_EQ (device->getInterfaceClasses(), juce::Array<juce::uint8> ({ 0x01, 0x01, 0x01, 0xfe }));
}

TEST (SimulatedUsbDevice, RecordsEveryTransfer)
{
    auto device = makeDevice();
    juce::uint8 gain = 33;
    ASSERT_EQ (send (*device, { true, 0x82, 2 }, gain), 1);
    ASSERT_EQ (send (*device, { false, 0x82, 2 }, gain), 1);
    // Channel 99 is refused, and the refused transfer must still be recorded and counted.
    ASSERT_EQ (send (*device, { false, 0x82, 99 }, gain), UsbDevice::errorPipe);

    const auto records = device->getRecords();
    ASSERT_EQ (records.size(), 3u);

    EXPECT_EQ (records[0].setup.requestType, 0x21);
    EXPECT_EQ (records[0].setup.value, 0x8202);
    EXPECT_EQ (records[0].setup.index, 0xa100);
    EXPECT_EQ (records[0].setup.length, 1);
    EXPECT_EQ (records[0].dataOut, juce::MemoryBlock ("\x21", 1));
    // Checked in the record, since gain already held 33 (0x21) before the get and so proves
    // nothing.
    EXPECT_EQ (records[1].dataIn, juce::MemoryBlock ("\x21", 1));
    EXPECT_EQ (records[2].result, UsbDevice::errorPipe);
    EXPECT_EQ (records[2].thread, juce::Thread::getCurrentThreadId());
    EXPECT_EQ (device->countRequests (0x82, 0xa1), 3);
}

//==============================================================================
TEST (SimulatedUsbDevice, FailsTheChosenTransfers)
{
    // Occurrence counts matching transfers from 1, times 0 keeps failing from there on, and -1 for
    // direction or channel matches any.
    auto makeFault = [] (int selector, int occurrence, int times, int direction = -1, int channel = -1)
    {
        SimulatedUsbDevice::Fault f;
        f.selector = selector;
        f.channel = channel;
        f.occurrence = occurrence;
        f.times = times;
        f.direction = direction;
        f.error = UsbDevice::errorIo;
        return f;
    };

    const Step getGain { false, 0x82, 0 }, setGain { true, 0x82, 0 }, getCcp { false, 0x83, 0 };

    struct Case
    {
        const char* name;
        SimulatedUsbDevice::Fault fault;
        std::vector<Step> steps;
        std::vector<int> results;
    };

    // With occurrence 2 and times 1, the first get passes, the second fails and the third passes
    // again. Transfers that don't match aren't counted: in the third row the get of 0x83 leaves
    // the get of 0x82 as occurrence 1.
    const Case cases[] = {
        { "second of a selector", makeFault (0x82, 2, 1), { getGain, getGain, getGain }, { 1, UsbDevice::errorIo, 1 } },
        { "every one from the second", makeFault (0x82, 2, 0), { getGain, getGain, getGain }, { 1, UsbDevice::errorIo, UsbDevice::errorIo } },
        { "other selectors pass", makeFault (0x82, 1, 1), { getCcp, getGain, getCcp }, { 1, UsbDevice::errorIo, 1 } },
        { "only device to host", makeFault (0x82, 1, 0, 1), { setGain, getGain, setGain }, { 1, UsbDevice::errorIo, 1 } },
        { "one channel", makeFault (0x82, 1, 0, -1, 3), { getGain, Step { false, 0x82, 3 }, getGain }, { 1, UsbDevice::errorIo, 1 } },
    };

    for (const auto& c : cases)
    {
        // A fresh device per row, since a reused one would still hold the earlier faults.
        auto device = makeDevice();
        device->addFault (c.fault);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            juce::uint8 byte = 0;
            EXPECT_EQ (send (*device, c.steps[i], byte), c.results[i]) << c.name << ", step " << i;
        }
    }
}

TEST (SimulatedUsbDevice, FailedSetLeavesTheUnitAlone)
{
    auto device = makeDevice();
    device->failRequest (0x82, UsbDevice::errorTimeout);
    juce::uint8 gain = 40;

    EXPECT_EQ (send (*device, { true, 0x82, 1 }, gain), UsbDevice::errorTimeout);
    EXPECT_EQ (device->getUnit().getMicGain (1), 1) << "still at its power-up gain";
}

TEST (SimulatedUsbDevice, ShortReplyFillsOnlyThePartThatArrived)
{
    auto device = makeDevice();
    SimulatedUsbDevice::Fault f;
    f.selector = 0x90;
    f.shortBy = 1;
    device->addFault (f);

    // Four distinct filler values, so a byte the reply left untouched can be told from one it
    // wrote.
    juce::uint8 limit[4] = { 0xaa, 0xbb, 0xcc, 0xdd };
    EXPECT_EQ (device->controlTransfer (0xa1, 0x01, 0x9000, 0xa100, limit, 4), 3);
    EXPECT_EQ (limit[0], 0xff);
    EXPECT_EQ (limit[2], 0x7f);
    EXPECT_EQ (limit[3], 0xdd) << "the byte that did not arrive";
}

TEST (SimulatedUsbDevice, UnpluggedDeviceAnswersNoDevice)
{
    auto device = makeDevice();
    device->unplug();
    juce::uint8 gain = 7;

    EXPECT_EQ (send (*device, { true, 0x82, 0 }, gain), UsbDevice::errorNoDevice);
    EXPECT_EQ (device->getUnit().getMicGain (0), 1) << "still at its power-up gain";
    EXPECT_TRUE (device->describeLastError().isNotEmpty());
}

//==============================================================================
TEST (SimulatedUsbDevice, DetectsTransfersInFlightTogether)
{
    auto device = makeDevice();
    auto other = makeDevice();
    // This count is shared by all devices in the process, so only its growth during the test is
    // checked.
    const auto processBefore = SimulatedUsbDevice::getProcessOverlapCount();

    // One after the other: no overlap.
    juce::uint8 byte = 0;
    send (*device, { false, 0x82, 0 }, byte);
    send (*device, { false, 0x82, 0 }, byte);
    EXPECT_EQ (device->getMaxInFlight(), 1);
    EXPECT_EQ (device->getOverlapCount(), 0);

    // A slow transfer on a worker; a second one starts while it is surely in flight.
    device->setLatency (1000);
    // The lambda holds references to locals and the thread must be joined before it is destroyed,
    // so no ASSERT, which returns early, may stand between here and the join.
    std::thread worker ([&]
                        {
                            juce::uint8 b = 0;
                            send (*device, { false, 0x82, 0 }, b); });

    // Latency may drop only once the worker's transfer is in flight; earlier, that transfer could
    // run with 0 and finish before the others start.
    while (device->getInFlight() == 0)
        juce::Thread::sleep (1);

    device->setLatency (0); // the worker's transfer keeps its second

    juce::uint8 mine = 0;
    send (*other, { false, 0x83, 0 }, mine);
    send (*device, { false, 0x83, 0 }, mine);
    worker.join();

    EXPECT_EQ (device->getMaxInFlight(), 2);
    EXPECT_GE (device->getOverlapCount(), 1);
    EXPECT_EQ (other->getOverlapCount(), 0) << "alone on its own device";
    // Both sends above overlap the worker's transfer, one on each device, which makes 2 for the
    // process.
    EXPECT_GE (SimulatedUsbDevice::getProcessOverlapCount() - processBefore, 2) << "but not alone on the bus";
}
