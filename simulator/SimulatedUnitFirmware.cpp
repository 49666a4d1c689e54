// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"
#include "simulator/SimulatedTDMModule.h"
#include "simulator/SimulatedUnitState.h"

#include <cstring>

// The firmware's answers: the loader of the firmware-upgrade mode and the two extension
// units of the normal mode. The simulator decodes every request on its own, apart from
// the device layer's encoders, so that the tests check the program against it.
using namespace SimulatedUnitLayout;

namespace
{
// Audio-class requests addressed to an interface; the two types differ only in the top bit, which
// gives the direction (0x80 set means device to host). The value 0xa1 also appears as
// controlEntity and as inputPeaksControl, but each sits in a different setup field, so they cannot
// be confused.
constexpr juce::uint8 setCur = 0x21;
constexpr juce::uint8 getCur = 0xa1;
constexpr juce::uint8 requestCur = 0x01;

// Controls of the control extension unit.
enum ControlSelector : juce::uint8
{
    moduleStatusControl = 0x81,
    micGainControl = 0x82,
    constantCurrentControl = 0x83,
    ampGainControl = 0x84,
    tedsControl = 0x85,
    calibrationControl = 0x89,
    moduleTypesControl = 0x8a,
    clockSourceControl = 0x8b,
    lockStatusControl = 0x8d,
    headphoneMonitorControl = 0x8f,
    outputLimitControl = 0x90,
    actualModuleTypesControl = 0x91,
    outputPeaksControl = 0xa0,
    inputPeaksControl = 0xa1,
    outputMeanSquaresControl = 0xa2,
    inputMeanSquaresControl = 0xa3,
    sectorBufferControl = 0x12,
    sectorAddressControl = 0x13
};

// Functions of the module extension unit; the selector's top bit is the slot.
enum ModuleFunction : juce::uint8
{
    // A selector of 0x83 is thus function 0x03 on slot 1, and 0x03 the same function on slot 0.
    // The flash address is the exception: it is accepted only as plain 0x04, because both slots
    // share one address register.
    moduleReset = 0x01,
    moduleRegister = 0x03,
    moduleFlashAddress = 0x04,
    moduleFlashData = 0x05,
    moduleFlashErase = 0x06
};

// Requests of the firmware-upgrade exchange.
enum FirmwareRequest : juce::uint8
{
    // These are values of the setup's request field, not selectors. Only switchToFirmwareUpgrade
    // is taken in normal mode; the others are answered by the loader.
    dfuDownload = 0x01,
    dfuStatus = 0x03,
    switchToFirmwareUpgrade = 0xf2,
    restartUnit = 0xf3,
    revertToFactory = 0xf1
};

// The calibration block belongs to the whole unit, yet its requests must carry this fixed channel
// number; any other is refused.
constexpr juce::uint8 calibrationChannel = 0x7f;
// Bounds one meter reply: at 8 bytes a channel, 64 channels make 512 bytes.
constexpr int maxMeterChannels = 64;

// Firmware gates of the controls.
constexpr juce::uint16 moduleTypesFirmware = 0x70;
// Gates the clock source and the writing of the calibration block. Reading that block is already
// possible from moduleTypesFirmware on.
constexpr juce::uint16 unitSettingsFirmware = 0x3000;
constexpr juce::uint16 lockStatusFirmware = 0x3809;

// The program's built-in unit image names itself: it brings the version it is offered as,
// as a real image brings its own. Like the gates above, the simulated firmware keeps its
// own copy of the image's marker and version, so the tests check the program against it.
constexpr const char* builtInUnitImageName = "VORN TYX PLACEHOLDER TEST IMAGE - NOT DEVICE FIRMWARE (unit)";
constexpr juce::uint16 builtInUnitImageVersion = 0x4830;

// Compares only the start of the image, without the string's terminating zero, so whatever follows
// the marker does not matter. The size is checked first, which also makes an empty image fail
// without touching its data.
bool isBuiltInUnitImage (const std::vector<juce::uint8>& image)
{
    const juce::String name (builtInUnitImageName);
    const auto length = (size_t) name.getNumBytesAsUTF8();
    return image.size() >= length && std::memcmp (image.data(), name.toRawUTF8(), length) == 0;
}

// Besides the mean-square meters this version gates the output limits and the actual module types.
constexpr juce::uint16 meanSquareFirmware = 0x4820;
} // namespace

//==============================================================================
// The data stage of one audio-class request, and the two shapes most controls take.
struct SimulatedUnit::State::Reply
{
    const SimulatedUnit::Setup& setup;
    juce::uint8* data;
    // Shared with the caller of answer(). Code here may raise it but must not clear it, hence the
    // "changed || ..." form wherever a value is compared.
    bool& changed;

    bool isGet() const noexcept { return setup.requestType == getCur; }

    /** A get of exactly size bytes. */
    int bytes (const void* source, int size) const
    {
        // Refusing a set here means that read-only controls can call this directly without
        // checking the direction themselves.
        if (! isGet() || (int) setup.length != size)
            return SimulatedUnit::stall;

        std::memcpy (data, source, (size_t) size);
        return size;
    }

    /** A one-byte control that can be read and, when settable, written. */
    int byteControl (juce::uint8* value, bool settable) const
    {
        // Callers pass null for a channel that does not exist, which turns into a stall here. The
        // length is checked before data[0] is read or written below.
        if (value == nullptr || setup.length != 1)
            return SimulatedUnit::stall;

        if (isGet())
            return bytes (value, 1);

        if (! settable)
            return SimulatedUnit::stall;

        // Must come before the assignment, since it compares the old value with the new one.
        // Writing the value a control already has succeeds but does not count as a change.
        changed = changed || *value != data[0];
        *value = data[0];
        return 1;
    }
};

//==============================================================================
/*  The loader speaks the unit's own upgrade exchange: download blocks numbered from
    0, each followed by a status request that travels to the unit with six zero
    bytes; a download without data closes the image; the restart leaves the mode.
    The revert request makes the restart bring up the factory image instead.
*/
int SimulatedUnit::State::answerLoader (const Setup& setup, const juce::uint8* data, bool& changed)
{
    // All loader requests, the status request included, travel from host to device. The index must
    // be 0, unlike the request that entered this mode, which carries the interface's position in
    // the normal configuration.
    if (setup.requestType != setCur || setup.index != 0)
        return stall;

    const auto length = (int) setup.length;

    switch (setup.request)
    {
        case dfuDownload:
            if (length == 0)
            {
                // The closing request carries value 0, not the next block number: after blocks 0,
                // 1 and 2 it is still 0.
                if (setup.value != 0)
                    return stall;

                downloadComplete = true;
                // A copy, so the finished image outlives the clearing of download by the restart
                // or by the next image's first block.
                lastDownload = download;
                nextBlock = 0;
                return 0;
            }

            // Blocks must arrive in order, with no gap or repeat, and hold at most 64 bytes. A
            // refused block leaves nextBlock as it was, so the host can still send the expected
            // one.
            if (length > 64 || setup.value != nextBlock)
                return stall;

            // Closing an image resets nextBlock but keeps the bytes in download; they are dropped
            // here, when the next image begins.
            if (nextBlock == 0)
                download.clear();

            download.insert (download.end(), data, data + length);
            nextBlock = (nextBlock + 1) & 0xffff;
            // A further image begun after a finished one takes back the completion, so a restart
            // halfway through it does not install anything, although lastDownload still holds the
            // earlier image.
            downloadComplete = false;
            return length;

        case dfuStatus:
            // The six bytes are accepted without being looked at, and no state changes.
            return setup.value == 0 && length == 6 ? length : stall;

        case revertToFactory:
            if (setup.value != 0 || length != 0)
                return stall;

            // Only noted here; the version changes at the restart.
            revertPending = true;
            return 0;

        case restartUnit:
        {
            if (setup.value != 0 || length != 0)
                return stall;

            // The order sets the precedence: a revert beats a finished download, and a version set
            // by setUpgradeFirmwareVersion beats the one of the built-in image. If none applies,
            // the version stays and the unit merely leaves the mode.
            if (revertPending)
                firmwareVersion = factoryFirmwareVersion;
            else if (downloadComplete && ! lastDownload.empty() && upgradeFirmwareVersion.has_value())
                firmwareVersion = *upgradeFirmwareVersion;
            else if (downloadComplete && isBuiltInUnitImage (lastDownload))
                firmwareVersion = builtInUnitImageVersion;

            // Back to two configurations, so answer() sends the next request to the extension
            // units again. The exchange's state is cleared with it, so that a later upgrade starts
            // at block 0 with no revert left over; lastDownload is kept.
            numConfigurations = 2;
            nextBlock = 0;
            download.clear();
            downloadComplete = revertPending = false;
            changed = true;
            return 0;
        }

        default:
            return stall;
    }
}

//==============================================================================
int SimulatedUnit::answer (State& s, const Setup& setup, juce::uint8* data, bool& changed) const
{
    const auto length = (int) setup.length;
    const bool isGet = setup.requestType == getCur;
    const bool isSet = setup.requestType == setCur;

    // In firmware-upgrade mode only the loader runs: it knows the upgrade exchange and
    // nothing of the audio function.
    if (s.numConfigurations == 1)
        return s.answerLoader (setup, data, changed);

    if (isSet && setup.request == switchToFirmwareUpgrade)
    {
        const auto classes = s.getInterfaceClasses();

        // The index must be the position of the firmware-upgrade interface among the interface
        // classes. With the normal list of audio control, two streaming interfaces and firmware
        // upgrade that is 3.
        if (setup.value != 0 || length != 0 || setup.index != (juce::uint16) classes.indexOf (dfuInterfaceClass))
            return stall;

        // From the next request on, everything goes to answerLoader. The exchange starts from
        // nothing, while the firmware version stays until the restart decides on it.
        s.numConfigurations = 1;
        s.nextBlock = 0;
        s.download.clear();
        s.downloadComplete = s.revertPending = false;
        changed = true;
        return 0;
    }

    // The index's low byte is the interface, which must be 0, and its high byte the entity: 0xa100
    // reaches the control unit and 0xa400 the module unit. Past this check a request is either a
    // get or a set, which both answer functions rely on.
    if ((! isGet && ! isSet) || setup.request != requestCur || (setup.index & 0xff) != 0)
        return stall;

    State::Reply reply { setup, data, changed };
    // Seconds since startTime; the meters and the combination module's readings are computed from
    // it.
    const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime;

    if (setup.getEntity() == controlEntity)
        return s.answerControl (reply, now);

    if (setup.getEntity() == moduleEntity)
        return s.answerModule (reply, now);

    return stall;
}

//==============================================================================
// The controls of the control extension unit.
int SimulatedUnit::State::answerControl (Reply& reply, double now)
{
    auto& s = *this;
    const auto& setup = reply.setup;
    const auto length = (int) setup.length;
    const auto channel = setup.getChannel();
    const auto selector = setup.getSelector();
    const auto firmware = s.firmwareVersion;
    const bool isGet = reply.isGet();
    // Holds because answer() has let through only the two request types.
    const bool isSet = ! isGet;
    auto* data = reply.data;
    auto& changed = reply.changed;

    const auto numIn = s.numInputs();
    const auto numOut = s.numOutputs();

    // The host must ask for all channels at once with the exact length: 8 inputs take 32 bytes of
    // peaks or 64 of mean squares. With no channels, a get of zero bytes succeeds and returns 0.
    auto meters = [&] (bool isOutput, int bytesPerChannel)
    {
        const auto count = isOutput ? numOut : numIn;

        if (channel != 0 || count > maxMeterChannels || length != count * bytesPerChannel)
            return stall;

        if (! isGet)
            return stall;

        for (int i = 0; i < count; ++i)
        {
            const auto level = s.meterLevel (isOutput, i, now);

            if (bytesPerChannel == 4)
            {
                // Full scale is 2^31, one more than a signed 32-bit value holds, so a level of 1.0
                // is limited to 0x7fffffff. A level of 0.5 gives 0x40000000, sent as 00 00 00 40.
                const auto peak = juce::jlimit (-2147483648.0, 2147483647.0, std::round (level * 2147483648.0));
                const auto v = (juce::int32) peak;
                juce::uint32 u = (juce::uint32) v;

                for (int b = 0; b < 4; ++b)
                    data[i * 4 + b] = (juce::uint8) (u >> (8 * b));
            }
            else
            {
                // The mean square of a sine of that peak level: half its square.
                const auto ms = juce::jlimit (0.0, std::nextafter (9.223372036854775808e18, 0.0), std::round (level * level * 0.5 * 9.223372036854775808e18));
                // The limit above is the largest double below 2^63, so this conversion cannot
                // overflow. A level of 0.5 gives 0.125 * 2^63 = 2^60, whose last byte is 0x10 and
                // the rest 0.
                const auto u = (juce::uint64) (juce::int64) ms;

                for (int b = 0; b < 8; ++b)
                    data[i * 8 + b] = (juce::uint8) (u >> (8 * b));
            }
        }

        return length;
    };

    switch (selector)
    {
        case moduleStatusControl:
        {
            // The complement of the gate of moduleTypesControl: any firmware version answers
            // exactly one of the two.
            if (firmware >= moduleTypesFirmware || channel != 0)
                return stall;

            const auto status = s.getModuleStatus();
            return reply.bytes (&status, 1);
        }

        case moduleTypesControl:
        {
            if (firmware < moduleTypesFirmware || channel != 0)
                return stall;

            // Slot 0 takes the low nibble and slot 1 the high one: codes 1 and 3 give 0x31.
            const auto types = (juce::uint8) ((s.slots[0].code & 0x0f) | ((s.slots[1].code & 0x0f) << 4));
            return reply.bytes (&types, 1);
        }

        case actualModuleTypesControl:
        {
            if (firmware < meanSquareFirmware || channel != 0)
                return stall;

            const auto types = (juce::uint8) ((s.slots[0].actualType & 0x0f) | ((s.slots[1].actualType & 0x0f) << 4));
            return reply.bytes (&types, 1);
        }

        case micGainControl:
        {
            auto* in = s.input (channel);
            return reply.byteControl (in != nullptr ? &in->micGain : nullptr, true);
        }

        case constantCurrentControl:
        {
            auto* in = s.input (channel);
            return reply.byteControl (in != nullptr ? &in->constantCurrent : nullptr, true);
        }

        case ampGainControl:
        {
            auto* out = s.output (channel);
            return reply.byteControl (out != nullptr ? &out->ampGain : nullptr, true);
        }

        case tedsControl:
        {
            auto* in = s.input (channel);

            if (in == nullptr)
                return stall;

            if (in->teds.has_value())
                return reply.bytes (in->teds->getData(), tedsSize);

            // Nothing answers on the one-wire line: every bit reads 1.
            std::array<juce::uint8, tedsSize> none;
            none.fill (0xff);
            return reply.bytes (none.data(), tedsSize);
        }

        case calibrationControl:
        {
            if (channel != calibrationChannel || length != calibrationBlockSize)
                return stall;

            if (isGet)
                return firmware < moduleTypesFirmware ? stall : reply.bytes (s.calibration.data(), calibrationBlockSize);

            // Firmware from 0x70 up to 0x2fff can read the block but not write it.
            if (firmware < unitSettingsFirmware)
                return stall;

            if (std::memcmp (s.calibration.data(), data, calibrationBlockSize) != 0)
                changed = true;

            // Stored as received: the checksum in the block is not examined, so a badly sealed
            // block can be written and read back.
            std::memcpy (s.calibration.data(), data, calibrationBlockSize);
            return calibrationBlockSize;
        }

        case clockSourceControl:
            if (firmware < unitSettingsFirmware || channel != 0)
                return stall;

            return reply.byteControl (&s.clockSource, true);

        case lockStatusControl:
            if (firmware < lockStatusFirmware || channel != 0)
                return stall;

            // Not settable, so a set request is refused.
            return reply.byteControl (&s.lockStatus, false);

        case headphoneMonitorControl:
            // The channel is a slot number here, not an audio channel.
            return reply.byteControl (channel < numSlots ? &s.slots[channel].headphoneMonitor : nullptr, true);

        case outputLimitControl:
        {
            auto* out = s.output (channel);

            if (firmware < meanSquareFirmware || out == nullptr || length != 4)
                return stall;

            if (isGet)
            {
                const auto u = (juce::uint32) out->limit;
                // Little endian: the default limit 0x7fffff goes out as ff ff 7f 00.
                const juce::uint8 bytes[] = { (juce::uint8) u, (juce::uint8) (u >> 8), (juce::uint8) (u >> 16), (juce::uint8) (u >> 24) };
                return reply.bytes (bytes, 4);
            }

            // Put together as unsigned, because shifting a byte of 0x80 or more into the top of a
            // signed int would overflow; negative limits come out right after the cast.
            const auto limit = (juce::int32) ((juce::uint32) data[0] | ((juce::uint32) data[1] << 8) | ((juce::uint32) data[2] << 16) | ((juce::uint32) data[3] << 24));
            changed = changed || limit != out->limit;
            out->limit = limit;
            return 4;
        }

        case outputPeaksControl:
            return meters (true, 4);

        case inputPeaksControl:
            return meters (false, 4);

        case outputMeanSquaresControl:
            return firmware < meanSquareFirmware ? stall : meters (true, 8);

        case inputMeanSquaresControl:
            return firmware < meanSquareFirmware ? stall : meters (false, 8);

        case sectorBufferControl:
        {
            constexpr int pieceSize = 64;

            if (! isSet || channel >= (int) sectorSize / pieceSize || length != pieceSize)
                return stall;

            // The channel is the number of the 64-byte piece: piece 3 fills bytes 192 to 255. This
            // does not raise changed; only the commit through sectorAddressControl does.
            std::memcpy (s.sectorBuffer.data() + channel * pieceSize, data, pieceSize);
            return pieceSize;
        }

        case sectorAddressControl:
        {
            if (! isSet || channel != 0 || length != 4)
                return stall;

            const auto address = (juce::uint32) data[0] | ((juce::uint32) data[1] << 8) | ((juce::uint32) data[2] << 16) | ((juce::uint32) data[3] << 24);

            // Only whole sectors are committed, so the address must be a sector's start inside the
            // flash.
            if (address % sectorSize != 0 || address >= extendedFlashSize)
                return stall;

            // Setting the address commits the sector buffer there.
            s.extendedFlash[address] = juce::MemoryBlock (s.sectorBuffer.data(), sectorSize);
            // The buffer is not cleared by the commit: pieces the host does not send again go into
            // the next sector as they are.
            changed = true;
            return 4;
        }

        default:
            return stall;
    }
}

//==============================================================================
// The module extension unit: reset, registers and flash of the module in a slot.
int SimulatedUnit::State::answerModule (Reply& reply, double now)
{
    auto& s = *this;
    const auto& setup = reply.setup;
    const auto length = (int) setup.length;
    const auto channel = setup.getChannel();
    const auto selector = setup.getSelector();
    const bool isGet = reply.isGet();
    const bool isSet = ! isGet;
    auto* data = reply.data;
    auto& changed = reply.changed;

    const auto function = (juce::uint8) (selector & 0x7f);
    const auto slotIndex = selector >> 7;

    // Handled before the slot is looked up, because the register is the unit's own: the address
    // can be set even when slot 0 is empty. Compared with the whole selector, so 0x84 falls
    // through to the switch and is refused there.
    if (selector == moduleFlashAddress)
    {
        if (! isSet || channel != 0 || length != 3)
            return stall;

        const auto address = (juce::uint32) data[0] | ((juce::uint32) data[1] << 8) | ((juce::uint32) data[2] << 16);
        changed = changed || address != s.moduleFlashAddressRegister;
        s.moduleFlashAddressRegister = address;
        return 3;
    }

    auto& slot = s.slots[(size_t) slotIndex];

    if (slot.code == 0)
        return stall;

    switch (function)
    {
        case moduleReset:
            if (! isSet || channel != 0 || length != 1 || data[0] != 0)
                return stall;

            ++slot.resets;
            changed = true;

            // Only these modules have their registers reset; the others keep theirs, and no
            // module's flash is touched.
            if (SimulatedTDMModule::isTdmModule (slot.code))
                SimulatedTDMModule::reset (slot.registers);

            return 1;

        case moduleRegister:
        {
            if (length != 2)
                return stall;

            if (slot.code == SimulatedComboModule::moduleCode)
            {
                // The combination module answers from its own firmware model.
                if (! isGet)
                {
                    // The write has to stand before "|| changed": the other way round, a change
                    // already noted would skip it.
                    changed = SimulatedComboModule::write (slot.registers, channel, (juce::uint16) (data[0] | (data[1] << 8))) || changed;
                    return 2;
                }

                // Reading can itself alter this module's registers, so a copy is kept to tell
                // whether the read has to count as a change.
                const auto before = slot.registers;
                // A pinned meter time replaces the running clock, so time-dependent readings stand
                // still.
                const auto seconds = s.meterTime.value_or (now);
                const auto value = SimulatedComboModule::read (slot.registers, channel, seconds);
                changed = changed || slot.registers != before;
                const juce::uint8 bytes[] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
                return reply.bytes (bytes, 2);
            }

            if (isGet)
            {
                auto found = slot.registers.find (channel);
                // A register that was never written reads 0, and reading it does not create an
                // entry.
                auto value = found != slot.registers.end() ? found->second : (juce::uint16) 0;

                // Here the module's model supplies the value instead; it gets changed by
                // reference, so a read may count as a change.
                if (SimulatedTDMModule::isTdmModule (slot.code))
                    value = SimulatedTDMModule::read (slot.registers, (juce::uint8) channel, changed);

                const juce::uint8 bytes[] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
                return reply.bytes (bytes, 2);
            }

            const auto value = (juce::uint16) (data[0] | (data[1] << 8));
            auto found = slot.registers.find (channel);
            // The first write to an address counts as a change even when the value is 0, since it
            // adds an entry.
            changed = changed || found == slot.registers.end() || found->second != value;
            slot.registers[channel] = value;
            return 2;
        }

        case moduleFlashData:
        {
            const auto address = s.moduleFlashAddressRegister;

            // The channel carries the byte count, 1 to 32, and must match the length. The address
            // register does not advance afterwards, so the host has to set it anew for each piece;
            // a piece reaching past the end of the flash is refused whole.
            if (channel < 1 || channel > 32 || length != channel || address + (juce::uint32) channel > moduleFlashSize)
                return stall;

            if (isGet)
            {
                for (int i = 0; i < length; ++i)
                    data[i] = State::readFlash (slot.flash, address + (juce::uint32) i);

                return length;
            }

            for (int i = 0; i < length; ++i)
                State::writeFlash (slot.flash, address + (juce::uint32) i, data[i]);

            changed = true;
            return length;
        }

        case moduleFlashErase:
        {
            if (! isSet || channel != 0 || length != 2 || data[0] != 1 || data[1] != 0)
                return stall;

            // Erases from the flash address to the end of the module's flash.
            const auto from = s.moduleFlashAddressRegister;

            for (auto it = slot.flash.begin(); it != slot.flash.end();)
            {
                // A sector starting at or after the address is dropped entirely, as bytes without
                // a stored sector read as erased. erase() returns the next entry, so the loop must
                // not step again.
                if (it->first >= from)
                {
                    it = slot.flash.erase (it);
                    continue;
                }

                // Clears the tail of the sector the address falls into: with an address 10 bytes
                // into it, the first 10 bytes stay. For a sector that ends at or before the
                // address the loop does not run.
                for (auto a = juce::jmax (from, it->first); a < it->first + sectorSize; ++a)
                    static_cast<juce::uint8*> (it->second.getData())[a - it->first] = 0xff;

                ++it;
            }

            changed = true;
            return 2;
        }

        default:
            return stall;
    }

    return stall;
}
