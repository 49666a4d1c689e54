// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/FirmwareGates.h"
#include "device/TyxModule.h"
#include "device/usb/UsbDevice.h"

#include <atomic>
#include <memory>

//==============================================================================
/**
    One connected unit, and the only road to its hardware: every control request of
    the program and the library goes through sendRequest(), and every audio-class
    request through setRequest() or getRequest().

    Units are built by TyxXUInterfaces when their USB device arrives and are always
    held through a TyxXUInterface::Ptr. Every request holds the unit list's one
    recursive lock for the whole transfer, so all USB traffic is serialised across the
    message thread and worker threads.

    Operations that can fail return an error text that is empty on success. On any
    failure the caller's buffer keeps what it held before the request.
*/
class TyxXUInterface : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TyxXUInterface>;

    /** What is known of the unit's USB device, read once when it arrives. */
    struct DeviceInfo
    {
        /** The device behind the seam; released by the unit, which no transfer is using then. */
        UsbDevice::Ptr device;

        /** One configuration means the unit is in its firmware-upgrade mode. */
        juce::uint8 numConfigurations = 0;

        /** The USB release number: the unit's firmware version, which every firmware gate reads. */
        juce::uint16 firmwareVersion = 0;

        /** Identifies the unit in the list, on removal and across re-enumeration. */
        juce::uint32 locationId = 0;
    };

    /** The control extension unit: gains, TEDS, clock, module population, meters, flash. */
    static constexpr juce::uint8 controlUnitId = 0xA1;

    /** The module extension unit: module reset, registers and flash. Its selector is
        (slot << 7) | function. */
    static constexpr juce::uint8 moduleUnitId = 0xA4;

    /** How a request is sent. A poll (the meters, the lock row, the combination
        page: the requests repeated on every beat, on the poll thread) waits for its
        answer only pollTimeoutMs, and while the unit has stopped answering it is not
        sent at all, except for one try each pollRetryMs. Every other request (a
        user's, a read's, the library's) is always sent and waits the whole time-out.
    */
    enum class RequestKind
    {
        normal,
        poll
    };

    static constexpr int pollTimeoutMs = 100;
    static constexpr int pollRetryMs = 1000;

    /** True after a request waited its whole time-out in vain, until the unit answers
        one again. The polls' try then waits the whole time-out too, so that a unit
        that comes back slow is found again; the first answer to any request ends it. */
    bool isSilent() const noexcept { return reach.load() == Reach::silent; }

    /** Why a unit leaves. */
    enum class Leaving
    {
        staying,
        unplugged,   // its device left the bus
        programQuits // nothing is sent to any unit any more
    };

    /** From now on no request is sent (each fails at once with errorNoDevice and the
        reason, unlogged), and a transfer in flight is given up. Any thread; for good. */
    void leave (Leaving why);

    /** True once leave() was called. */
    bool hasLeft() const noexcept { return left.load() != Leaving::staying; }

    ~TyxXUInterface() override;

    /** True while the unit runs its firmware-upgrade loader. */
    virtual bool isInDFUMode() const;

    //==============================================================================
    /** One control transfer on the default pipe, used as it stands only by the
        firmware-upgrade exchange. For a device-to-host request (bit 7 of
        bmRequestType) the reply is written into data, and only when the whole reply
        arrived. Fails with "Error " and the result in hexadecimal.
    */
    juce::String sendRequest (juce::uint8 bmRequestType, juce::uint8 bRequest, juce::uint16 wValue, juce::uint16 wIndex,
                              const juce::uint8* data, juce::uint16 wLength);

    /** Sets an audio-class control (CUR) of an extension unit. On failure the text is
        "Error setting " + what + ": " + the transfer's text, and it is logged. */
    juce::String setRequest (juce::uint8 entity, juce::uint8 selector, juce::uint8 channel, const juce::uint8* data,
                             juce::uint16 length, juce::String what);

    /** Reads an audio-class control (CUR) of an extension unit into data. On failure
        the text is "Error getting " + what + ": " + the transfer's text, it is
        logged, and data is left as it was. */
    juce::String getRequest (juce::uint8 entity, juce::uint8 selector, juce::uint8 channel, juce::uint8* data,
                             juce::uint16 length, juce::String what, RequestKind kind = RequestKind::normal);

    /** False from a request that timed out until the unit answers one again. The
        unit logs one line when it stops answering and one when it is back. */
    bool isAnswering() const noexcept { return reach.load() == Reach::answering; }

    /** True when a poll would be sent now: the unit answers, or its next try is due. */
    bool mayPoll() const noexcept;

    //==============================================================================
    /** The model name: "Tyx-" and the module letters ("Tyx-A1", "Tyx-S2", "Tyx-AL"),
        or "VornTyx" without modules. It is also the session file's extension. */
    juce::String getName() const;

    /** The model name, two blanks and the location id in lower-case hexadecimal. */
    juce::String getDescription() const;

    /** The interface number of the firmware-upgrade interface (the first of class
        0xFE), or -1 when there is none. */
    juce::int8 getDFUInterfaceNumber();

    /** The ActualModuleType of slot 0 and slot 1, or an empty array below firmware
        0x4820, in firmware-upgrade mode or when the request fails. */
    juce::Array<juce::uint8> getActualModuleTypes();

    /** Reads the clock source id; below firmware 0x3000 no request is sent and the
        source is the internal clock. */
    juce::String getClockSource (juce::uint8& source, RequestKind kind = RequestKind::normal);

    /** Restarts the module in a slot. */
    juce::String resetModule (int slot);

    /** Reads one 16-bit module register; value is unchanged on failure. Logs its line
        whenever a request is sent (a poll that is not due sends none). */
    juce::String readModuleRegister (juce::uint8 module, juce::uint8 address, juce::uint16& value,
                                     RequestKind kind = RequestKind::normal);

    /** Writes one 16-bit module register; logs its line first. */
    juce::String writeModuleRegister (juce::uint8 module, juce::uint8 address, juce::uint16 value);

    /** Sets the 24-bit address of the next module flash transfer. */
    juce::String setModuleFlashAddress (juce::uint32 address);

    /** Reads the 32-byte calibration flash block (CalibrationFlashBlock); from
        firmware 0x70, below which the text is "Not supported". */
    juce::String readCalibrationBlock (juce::uint8* block);

    /** Writes the custom name into the calibration flash block (from firmware 0x3000;
        below, success without a request). On success customName becomes the name. */
    juce::String setCustomName (const juce::String& name);

    /** True when the unit's firmware is at least the given version. */
    bool hasFirmware (juce::uint16 version) const noexcept;

    //==============================================================================
    /** The modules the control panel drives register by register. */
    enum class ServedModule
    {
        tdm,  // actual module type 6 or 11
        combo // actual module type 7
    };

    /** The slot whose module of that kind the control panel serves: slot 1 when its
        module qualifies, else slot 0 when that one does; -1 when neither does. A unit
        with such a module in both slots is served at slot 1. */
    int getServedSlot (ServedModule kind) const;

    /** The module number of every request to that module: the served slot, or 1 on a
        unit without such a module (the number such requests always used). */
    juce::uint8 getServedModuleNumber (ServedModule kind) const;

    //==============================================================================
    /** The unit list's lock; every request holds it. The unit keeps it alive. */
    juce::CriticalSection* lock = nullptr;

    /** Exactly two modules once the unit is built: slot 0 first. An empty slot holds
        a plain TyxModule. */
    juce::OwnedArray<TyxModule> modules;

    /** The unit's custom name as last read or written; empty when it has none. */
    juce::String customName;

    /** Set once while the unit is built. */
    std::unique_ptr<DeviceInfo> deviceInfo;

protected:
    /** The lock is shared so that a unit still held by a task when the list goes away
        can finish cleanly instead of locking freed memory. */
    explicit TyxXUInterface (std::shared_ptr<juce::CriticalSection> sharedLock);

private:
    juce::String curRequest (juce::uint8 requestType, juce::uint8 entity, juce::uint8 selector, juce::uint8 channel,
                             const juce::uint8* data, juce::uint16 length, const char* failurePrefix, const juce::String& what,
                             RequestKind kind);
    juce::String transfer (juce::uint8 bmRequestType, juce::uint8 bRequest, juce::uint16 wValue, juce::uint16 wIndex,
                           const juce::uint8* data, juce::uint16 wLength, RequestKind kind, int& result);
    void noteTransferResult (int result, int waitedMs);
    bool isTryDue() const noexcept;

    /** How the unit answers: a missed poll (slower than a poll waits) or a whole
        time-out waited in vain holds back the polls, which try the unit once each
        pollRetryMs; any answer ends both. */
    enum class Reach
    {
        answering,
        missedPoll,
        silent
    };

    std::shared_ptr<juce::CriticalSection> lockOwner;
    std::atomic<Reach> reach { Reach::answering };
    std::atomic<juce::uint32> nextTry { 0 };
    std::atomic<Leaving> left { Leaving::staying };

    juce::String describeLeaving() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxXUInterface)
};
