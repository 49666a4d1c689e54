// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxXUInterface.h"

#include "device/CalibrationFlashBlock.h"
#include "device/ControlSelectors.h"

#include <array>
#include <optional>

namespace
{
// Carries a unit's control requests from named operations down to one USB transfer, and tracks
// whether the unit still answers. Module, clock and calibration calls pick a selector and pass
// through setRequest() or getRequest() to curRequest(), which adds error text and logging, then to
// transfer(), which takes the lock and moves the bytes. The result of an attempted transfer
// updates reach and nextTry, and these decide whether later requests are sent, refused or given
// only a short wait. No request can succeed until deviceInfo holds a device.
constexpr juce::uint8 requestCur = 0x01;
constexpr juce::uint8 setCurRequestType = 0x21; // host to device, class, interface
constexpr juce::uint8 getCurRequestType = 0xA1; // device to host, class, interface

juce::String errorText (int result, const juce::String& detail = {})
{
    // The unsigned cast shows a negative result as its 32-bit pattern: -1 reads "Error ffffffff".
    auto text = "Error " + juce::String::toHexString ((juce::uint32) result);

    if (detail.isNotEmpty())
        text << " (" << detail << ")";

    return text;
}

juce::uint8 moduleSelector (int slot, juce::uint8 function)
{
    // Bit 7 carries the slot, the bits below it the function: function 0x03 gives 0x03 for slot 0
    // and 0x83 for slot 1.
    return (juce::uint8) (((slot << 7) & 0xFF) | function);
}

juce::String hex (int value)
{
    return juce::String::toHexString (value);
}
} // namespace

// The raw pointer is read before the move because lock is declared ahead of lockOwner, and members
// are initialised in declaration order. Swapping the declarations would leave lock null.
TyxXUInterface::TyxXUInterface (std::shared_ptr<juce::CriticalSection> sharedLock)
    : lock (sharedLock.get())
    , lockOwner (std::move (sharedLock))
{
    jassert (lock != nullptr);
}

TyxXUInterface::~TyxXUInterface()
{
    // Modules go last slot first.
    while (! modules.isEmpty())
        modules.removeLast();
}

bool TyxXUInterface::isInDFUMode() const
{
    return false;
}

// Without deviceInfo the answer is false for every version, so gated operations then behave as on
// old firmware.
bool TyxXUInterface::hasFirmware (juce::uint16 version) const noexcept
{
    return deviceInfo != nullptr && deviceInfo->firmwareVersion >= version;
}

int TyxXUInterface::getServedSlot (ServedModule kind) const
{
    // Slot 1 first: units with the module there were always served at slot 1.
    for (int slot = modules.size(); --slot >= 0;)
    {
        const auto type = modules.getUnchecked (slot)->actualType;

        if (kind == ServedModule::tdm ? ActualModuleType::isTdm (type) : ActualModuleType::isCombo (type))
            return slot;
    }

    return -1;
}

juce::uint8 TyxXUInterface::getServedModuleNumber (ServedModule kind) const
{
    const auto slot = getServedSlot (kind);
    return (juce::uint8) (slot >= 0 ? slot : 1);
}

//==============================================================================
juce::String TyxXUInterface::sendRequest (juce::uint8 bmRequestType, juce::uint8 bRequest, juce::uint16 wValue,
                                          juce::uint16 wIndex, const juce::uint8* data, juce::uint16 wLength)
{
    int result = 0;
    return transfer (bmRequestType, bRequest, wValue, wIndex, data, wLength, RequestKind::normal, result);
}

juce::String TyxXUInterface::transfer (juce::uint8 bmRequestType, juce::uint8 bRequest, juce::uint16 wValue,
                                       juce::uint16 wIndex, const juce::uint8* data, juce::uint16 wLength, RequestKind kind,
                                       int& result)
{
    result = UsbDevice::errorNoDevice;

    if (lock == nullptr)
        return errorText (UsbDevice::errorNoDevice);

    if (hasLeft())
        return errorText (UsbDevice::errorNoDevice, describeLeaving());

    const juce::ScopedLock sl (*lock);

    auto* device = deviceInfo != nullptr ? deviceInfo->device.get() : nullptr;

    // Also after waiting for the lock: the unit may have left meanwhile.
    if (device == nullptr || hasLeft())
        return errorText (UsbDevice::errorNoDevice, describeLeaving());

    result = UsbDevice::errorInvalidParam;

    if (data == nullptr && wLength > 0)
        return errorText (UsbDevice::errorInvalidParam);

    const bool toHost = (bmRequestType & 0x80) != 0;

    // The transfer works on a copy, so that a failed or short reply leaves the
    // caller's buffer exactly as it was: callers preset values and rely on that. The
    // copy lives on the stack for every control the unit has (meters need 512 bytes),
    // since the meter poll sends its requests 20 times a second.
    std::array<juce::uint8, 512> stackBuffer {};
    juce::HeapBlock<juce::uint8> heapBuffer;
    auto* buffer = stackBuffer.data();

    if (wLength > stackBuffer.size())
    {
        heapBuffer.calloc (wLength);
        buffer = heapBuffer.get();
    }

    if (! toHost && wLength > 0)
        std::memcpy (buffer, data, wLength);

    const auto isPoll = kind == RequestKind::poll;
    auto timeoutMs = isPoll ? pollTimeoutMs : UsbDevice::transferTimeoutMs;
    const auto state = reach.load();

    // Only the polls are held back: a unit held back is tried once each pollRetryMs.
    // A silent unit's try waits the whole time-out, so that a slow answer is seen.
    if (isPoll && state != Reach::answering)
    {
        if (! isTryDue())
        {
            result = UsbDevice::errorTimeout;
            return errorText (result, "the unit stopped answering; it is tried once a second");
        }

        nextTry = juce::Time::getMillisecondCounter() + (juce::uint32) pollRetryMs;

        if (state == Reach::silent)
            timeoutMs = UsbDevice::transferTimeoutMs;
    }

    result = device->controlTransfer (bmRequestType, bRequest, wValue, wIndex, buffer, wLength, timeoutMs);
    noteTransferResult (result, timeoutMs);

    if (result < 0)
        return errorText (result, device->describeLastError());

    if (result < (int) wLength)
        return errorText (UsbDevice::errorIo);

    if (toHost && wLength > 0)
        std::memcpy (const_cast<juce::uint8*> (data), buffer, wLength);

    return {};
}

juce::String TyxXUInterface::setRequest (juce::uint8 entity, juce::uint8 selector, juce::uint8 channel,
                                         const juce::uint8* data, juce::uint16 length, juce::String what)
{
    return curRequest (setCurRequestType, entity, selector, channel, data, length, "Error setting ", what, RequestKind::normal);
}

juce::String TyxXUInterface::getRequest (juce::uint8 entity, juce::uint8 selector, juce::uint8 channel,
                                         juce::uint8* data, juce::uint16 length, juce::String what, RequestKind kind)
{
    return curRequest (getCurRequestType, entity, selector, channel, data, length, "Error getting ", what, kind);
}

juce::String TyxXUInterface::curRequest (juce::uint8 requestType, juce::uint8 entity, juce::uint8 selector,
                                         juce::uint8 channel, const juce::uint8* data, juce::uint16 length,
                                         const char* failurePrefix, const juce::String& what, RequestKind kind)
{
    const auto isPoll = kind == RequestKind::poll;

    // Not sent: the unit's stop was logged once, and the next try is not due.
    if (isPoll && ! mayPoll())
        return errorText (UsbDevice::errorTimeout);

    // Nor while a worker's transfer holds the unit: on a slow unit that could take
    // the whole time-out, and the next beat polls again anyway.
    std::optional<juce::ScopedTryLock> pollLock;

    if (isPoll && lock != nullptr)
    {
        pollLock.emplace (*lock);

        if (! pollLock->isLocked())
            return errorText (UsbDevice::errorBusy);
    }

    const auto wasAnswering = isAnswering();

    int result = 0;
    auto error = transfer (requestType, requestCur, (juce::uint16) ((selector << 8) | channel), (juce::uint16) (entity << 8),
                           data, length, kind, result);

    if (error.isNotEmpty())
    {
        // Built only on failure: a request that succeeds costs no text.
        error = failurePrefix + what + ": " + error;

        // A try at a unit known to be silent says nothing new, and nothing was sent
        // to a unit that has left.
        if (! (isPoll && ! wasAnswering && result == UsbDevice::errorTimeout) && ! hasLeft())
            juce::Logger::writeToLog (error);
    }

    return error;
}

bool TyxXUInterface::mayPoll() const noexcept
{
    return isAnswering() || isTryDue();
}

bool TyxXUInterface::isTryDue() const noexcept
{
    // The signed difference survives the wrap of the millisecond counter: with nextTry 0x10 and
    // the counter at 0xFFFFFFF0 it is -32, so the try is not yet due, where a plain comparison
    // would say it is.
    return (juce::int32) (juce::Time::getMillisecondCounter() - nextTry.load()) >= 0;
}

juce::String TyxXUInterface::describeLeaving() const
{
    return left.load() == Leaving::programQuits ? "the program is quitting" : "the unit has been unplugged";
}

void TyxXUInterface::leave (Leaving why)
{
    auto expected = Leaving::staying;
    left.compare_exchange_strong (expected, why);

    // Without the lock, which the transfer in flight holds; the device lives as long as the unit.
    if (deviceInfo != nullptr && deviceInfo->device != nullptr)
        deviceInfo->device->abandonTransfers();
}

void TyxXUInterface::noteTransferResult (int result, int waitedMs)
{
    // A transfer given up or a device gone says nothing of how the unit answers.
    if (result == UsbDevice::errorInterrupted || result == UsbDevice::errorNoDevice)
        return;

    // Only a time-out says the unit stopped answering; a refusal is an answer.
    if (result != UsbDevice::errorTimeout)
    {
        if (reach.exchange (Reach::answering) != Reach::answering)
            juce::Logger::writeToLog (getDescription() + " answers again");

        return;
    }

    // A slow unit misses only the polls' short wait; a silent one also the whole time-out.
    const auto before = reach.load();
    const auto now = waitedMs >= UsbDevice::transferTimeoutMs ? Reach::silent : Reach::missedPoll;

    if (before == Reach::silent || before == now)
        return;

    reach = now;
    nextTry = juce::Time::getMillisecondCounter() + (juce::uint32) pollRetryMs;

    if (before == Reach::answering)
        juce::Logger::writeToLog (getDescription() + " stopped answering; polling it once a second");
}

//==============================================================================
juce::String TyxXUInterface::getName() const
{
    // The array's operator[] returns null for an index out of range, so a unit whose modules are
    // not yet filled counts as having two empty slots.
    auto typeOf = [this] (int slot)
    { return modules[slot] != nullptr ? modules[slot]->getType() : (juce::uint8) 0; };
    // Does not check for null: call it only for a slot whose typeOf() is not 0.
    auto letterOf = [this] (int slot)
    { return juce::String::charToString (modules[slot]->getName().getLastCharacter()); };

    const auto t0 = typeOf (0);
    const auto t1 = typeOf (1);

    if (t0 == 0 && t1 == 0)
        return "VornTyx";

    if (t1 == 0)
        return "Tyx-" + letterOf (0) + "1";

    if (t0 == 0)
        return "Tyx-" + letterOf (1) + "1";

    if (t0 == t1)
        return "Tyx-" + letterOf (0) + "2";

    // Slots are compared by type code, not letter: T modules with codes 5 and 6 come here and give
    // "Tyx-TT", while two with code 6 give "Tyx-T2".
    return "Tyx-" + letterOf (0) + letterOf (1);
}

juce::String TyxXUInterface::getDescription() const
{
    const auto locationId = deviceInfo != nullptr ? deviceInfo->locationId : 0u;
    return getName() + "  " + juce::String::toHexString (locationId);
}

juce::int8 TyxXUInterface::getDFUInterfaceNumber()
{
    if (lock == nullptr || deviceInfo == nullptr || deviceInfo->device == nullptr)
        return -1;

    const juce::ScopedLock sl (*lock);

    // 0xFE is the application-specific class of the firmware-upgrade interface.
    const auto position = deviceInfo->device->getInterfaceClasses().indexOf ((juce::uint8) 0xFE);
    // The position in the class list serves as the interface number. indexOf() gives -1 when
    // nothing matches, and positions above 127 are refused because they do not fit a signed byte.
    return (juce::int8) (position >= 0 && position <= 127 ? position : -1);
}

juce::Array<juce::uint8> TyxXUInterface::getActualModuleTypes()
{
    if (! hasFirmware (FirmwareGate::actualModuleTypes) || isInDFUMode())
        return {};

    juce::uint8 types = 0;

    if (getRequest (controlUnitId, ControlSelector::actualModuleTypes, 0, &types, 1, "actual module types").isNotEmpty())
        return {};

    // One byte holds both slots, slot 0 in the low half: 0xB6 gives 6 and 11.
    return { (juce::uint8) (types & 0x0F), (juce::uint8) (types >> 4) };
}

juce::String TyxXUInterface::getClockSource (juce::uint8& source, RequestKind kind)
{
    if (! hasFirmware (FirmwareGate::clockSource))
    {
        source = (juce::uint8) ClockSource::internal;
        return {};
    }

    // The failure text includes the value source held before the request, so callers must
    // initialise it.
    return getRequest (controlUnitId, ControlSelector::clockSource, 0, &source, 1, "clock source " + juce::String ((int) source), kind);
}

juce::String TyxXUInterface::resetModule (int slot)
{
    const juce::uint8 zero = 0;
    return setRequest (moduleUnitId, moduleSelector (slot, 0x01), 0, &zero, 1, "module reset");
}

juce::String TyxXUInterface::readModuleRegister (juce::uint8 module, juce::uint8 address, juce::uint16& value,
                                                 RequestKind kind)
{
    // Unsent, nothing happened to log.
    if (kind == RequestKind::poll && ! mayPoll())
        return errorText (UsbDevice::errorTimeout);

    juce::uint8 bytes[2] = {};
    auto error = getRequest (moduleUnitId, moduleSelector (module, 0x03), address, bytes, 2, "module register", kind);

    // The low byte comes first: 0x34, 0x12 give 0x1234.
    if (error.isEmpty())
        value = (juce::uint16) (bytes[0] | (bytes[1] << 8));

    // After a failed read this shows the value the caller passed in, not one from the module.
    juce::Logger::writeToLog ("readModuleRegister module:" + juce::String ((int) module) + "  address:" + hex (address) + "  value:" + hex (value));
    return error;
}

juce::String TyxXUInterface::writeModuleRegister (juce::uint8 module, juce::uint8 address, juce::uint16 value)
{
    juce::Logger::writeToLog ("writeModuleRegister module:" + juce::String ((int) module) + "  address:" + hex (address) + "  value:" + hex (value));

    const juce::uint8 bytes[2] = { (juce::uint8) (value & 0xFF), (juce::uint8) (value >> 8) };
    return setRequest (moduleUnitId, moduleSelector (module, 0x03), address, bytes, 2, "module register");
}

juce::String TyxXUInterface::setModuleFlashAddress (juce::uint32 address)
{
    // Low byte first: 0x012345 is sent as 45, 23, 01. Bits above the 24th are dropped silently.
    const juce::uint8 bytes[3] = { (juce::uint8) (address & 0xFF), (juce::uint8) ((address >> 8) & 0xFF),
                                   (juce::uint8) ((address >> 16) & 0xFF) };
    return setRequest (moduleUnitId, 0x04, 0, bytes, 3, "module flash address");
}

//==============================================================================
juce::String TyxXUInterface::readCalibrationBlock (juce::uint8* block)
{
    // This refusal is returned without being logged, unlike a failed request.
    if (! hasFirmware (FirmwareGate::calibrationBlockRead))
        return "Not supported";

    // Straight into the caller's block, so that a missing block is refused before the
    // wire like every other request's buffer.
    return getRequest (controlUnitId, CalibrationFlashBlock::selector, CalibrationFlashBlock::channel, block,
                       CalibrationFlashBlock::size, CalibrationFlashBlock::what);
}

juce::String TyxXUInterface::setCustomName (const juce::String& name)
{
    return CalibrationFlashBlock::writeCustomName (*this, name);
}
