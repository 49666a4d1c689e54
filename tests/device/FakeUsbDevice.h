#pragma once

#include "device/usb/UsbDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vorn::test
{
/** A scripted device of the seam: records every transfer and answers through a
    function the test sets (by default it transfers the whole length, replying zeros). */
class FakeUsbDevice : public UsbDevice
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FakeUsbDevice>;

    struct Transfer
    {
        juce::uint8 requestType = 0, request = 0;
        juce::uint16 value = 0, index = 0, length = 0;
        juce::MemoryBlock data; // what the host sent
    };

    explicit FakeUsbDevice (juce::uint32 location = 0x14a00000, juce::uint16 release = 0x4830)
        : locationId (location)
        , releaseNumber (release)
    {
    }

    juce::uint16 getReleaseNumber() const override { return releaseNumber; }
    juce::uint8 getNumConfigurations() const override { return numConfigurations; }
    juce::uint32 getLocationId() const override { return locationId; }
    juce::Array<juce::uint8> getInterfaceClasses() override { return interfaceClasses; }
    juce::String describeLastError() const override { return lastErrorDetail; }

    /** Counts transfers in flight across every device that shares it. */
    struct OverlapDetector
    {
        std::atomic<int> inFlight { 0 };
        std::atomic<int> overlaps { 0 };
        std::atomic<int> transfers { 0 };
    };

    int controlTransfer (juce::uint8 requestType, juce::uint8 request, juce::uint16 value, juce::uint16 index,
                         juce::uint8* data, juce::uint16 length) override
    {
        auto& d = *detector;
        d.transfers.fetch_add (1);

        if (d.inFlight.fetch_add (1) != 0)
            d.overlaps.fetch_add (1);

        Transfer t { requestType, request, value, index, length, {} };

        if ((requestType & 0x80) == 0 && length > 0)
            t.data.append (data, length);

        int result = 0;

        if (removed)
            result = errorNoDevice;
        else if (answer)
            result = answer (t, data);
        else
            result = length;

        {
            const juce::ScopedLock sl (transfersLock);
            transfers.push_back (std::move (t));
        }

        if (latencyMs > 0)
            juce::Thread::sleep (latencyMs);

        d.inFlight.fetch_sub (1);
        return result;
    }

    std::vector<Transfer> getTransfers() const
    {
        const juce::ScopedLock sl (transfersLock);
        return transfers;
    }

    juce::uint32 locationId;
    juce::uint16 releaseNumber;
    juce::uint8 numConfigurations = 2;
    juce::Array<juce::uint8> interfaceClasses { 0x01, 0x01, 0x01, 0xFE };
    juce::String lastErrorDetail;

    /** Answers a transfer: fill data for a reply, return the bytes transferred or an Error. */
    std::function<int (const Transfer&, juce::uint8* data)> answer;

    std::atomic<bool> removed { false };
    std::atomic<int> latencyMs { 0 };
    std::shared_ptr<OverlapDetector> detector = std::make_shared<OverlapDetector>();

private:
    juce::CriticalSection transfersLock;
    std::vector<Transfer> transfers;
};
} // namespace vorn::test
