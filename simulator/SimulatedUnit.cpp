// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUnit.h"
#include "simulator/SimulatedComboModule.h"
#include "simulator/SimulatedTDMModule.h"

#include "device/AtomicFile.h"
#include "device/CalibrationFlashBlock.h"
#include "device/ExternalXml.h"
#include "device/usb/UsbProducts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The first two request types differ in the top bit alone, which gives the direction of the data
// stage: 0x21 | 0x80 is 0xa1. answer() takes its isSet and isGet from them, and the
// firmware-upgrade requests below also travel as 0x21.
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
    // These two controls make up one flash write. The host sends a sector in 64 pieces of 64 bytes
    // to sectorBufferControl, and a write to sectorAddressControl then stores the whole buffer at
    // that address.
    sectorBufferControl = 0x12,
    sectorAddressControl = 0x13
};

// Functions of the module extension unit; the selector's top bit is the slot.
enum ModuleFunction : juce::uint8
{
    // answerModule() splits the selector, so 0x83 is moduleRegister (0x83 & 0x7f = 0x03) for slot
    // 1 (0x83 >> 7 = 1). moduleFlashAddress is the exception: it is matched as the whole byte
    // 0x04, because both slots share one flash address.
    moduleReset = 0x01,
    moduleRegister = 0x03,
    moduleFlashAddress = 0x04,
    moduleFlashData = 0x05,
    moduleFlashErase = 0x06
};

// Requests of the firmware-upgrade exchange.
enum FirmwareRequest : juce::uint8
{
    // answer() takes switchToFirmwareUpgrade while the unit runs normally; the other four are
    // known to answerLoader() alone, so they stall until the switch has been made.
    dfuDownload = 0x01,
    dfuStatus = 0x03,
    switchToFirmwareUpgrade = 0xf2,
    restartUnit = 0xf3,
    revertToFactory = 0xf1
};

// The calibration block belongs to the whole unit, yet its control must be addressed with this
// channel number; channel 0, which other unit-wide controls use, stalls there.
constexpr juce::uint8 calibrationChannel = 0x7f;
constexpr juce::uint8 dfuInterfaceClass = 0xfe;
constexpr int maxMeterChannels = 64;
// Both flashes are stored by the sector. Their sizes must stay multiples of it, since
// readFlashSector() takes size - sectorSize as the last valid start: 0x3f000 for the module flash
// and 0xff000 for the extended flash.
constexpr juce::uint32 sectorSize = 4096;
constexpr juce::uint32 moduleFlashSize = 0x40000;
constexpr juce::uint32 extendedFlashSize = 0x100000;

// Firmware gates of the controls.
constexpr juce::uint16 moduleTypesFirmware = 0x70;
// The gates are compared with the unit's current firmwareVersion at each request, so
// setFirmwareVersion() or a firmware upgrade changes at once which controls answer and which
// stall.
constexpr juce::uint16 unitSettingsFirmware = 0x3000;
constexpr juce::uint16 lockStatusFirmware = 0x3809;

// The program's built-in unit image names itself: it brings the version it is offered as,
// as a real image brings its own. Like the gates above, the simulated firmware keeps its
// own copy of the image's marker and version, so the tests check the program against it.
constexpr const char* builtInUnitImageName = "VORN TYX PLACEHOLDER TEST IMAGE - NOT DEVICE FIRMWARE (unit)";
// Used at the restart after a download when no upgradeFirmwareVersion has been set; a version set
// by a test takes precedence over the one the image brings.
constexpr juce::uint16 builtInUnitImageVersion = 0x4830;

// Compares the start of the image with the marker text, without its terminating zero; whatever
// follows the marker is ignored. The size test comes first so that memcmp never reads past the end
// of a short image.
bool isBuiltInUnitImage (const std::vector<juce::uint8>& image)
{
    const juce::String name (builtInUnitImageName);
    const auto length = (size_t) name.getNumBytesAsUTF8();
    return image.size() >= length && std::memcmp (image.data(), name.toRawUTF8(), length) == 0;
}

// Unit-file names of SimulatedUnit::HostAccess, in its order.
const juce::String hostAccessNames[] { "normal", "noPermission", "kernelDriver" };
// Besides the mean-square meters, this version gates the actual module types and the output limit.
constexpr juce::uint16 meanSquareFirmware = 0x4820;

// The 32-bit FNV-1a hash over the UTF-8 bytes, with the multiplication wrapping modulo 2^32.
// Location ids of file units derive from it, so changing a constant would move every such unit
// that has no explicit id to another location.
juce::uint32 fnv1a (const juce::String& text)
{
    juce::uint32 hash = 2166136261u;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ (juce::uint8) *p) * 16777619u;

    return hash;
}

// digits is a minimum width and nothing is cut off: hex (0x12, 4) gives 0x0012 and hex (0x12)
// gives 0x12. The value is widened from unsigned, so 0xffffffff keeps eight digits and does not
// turn into a sign-extended sixteen.
juce::String hex (juce::uint32 value, int digits = 0)
{
    auto text = juce::String::toHexString ((juce::int64) value);
    return "0x" + (digits > 0 ? text.paddedLeft ('0', digits) : text);
}

// A number counts only as its whole text: no blanks around it.
std::optional<juce::int64> parseNumber (const juce::String& text)
{
    auto t = text;

    if (t.isEmpty())
        return {};

    // The sign stands before the prefix, so -0x10 reads as -16. It is taken off here and put back
    // at the end, which lets both branches below insist on digits alone.
    const bool negative = t.startsWithChar ('-');

    if (negative)
        t = t.substring (1);

    juce::int64 value = 0;

    if (t.startsWithIgnoreCase ("0x"))
    {
        t = t.substring (2);

        if (t.isEmpty() || t.length() > 16 || ! t.containsOnly ("0123456789abcdefABCDEF"))
            return {};

        value = t.getHexValue64();
    }
    else
    {
        // Eighteen decimal digits reach at most 999999999999999999, which an int64 always holds; a
        // nineteenth digit could overflow, so longer text is refused even when its value would
        // still fit.
        if (t.length() > 18 || ! t.containsOnly ("0123456789"))
            return {};

        value = t.getLargeIntValue();
    }

    // Sixteen hex digits can spell more than the largest int64: out of range, not
    // wrapped (and never negated, which would be undefined for the lowest value).
    if (value < 0)
        return {};

    return negative ? -value : value;
}

// Whitespace may stand anywhere, even between the two digits of a byte, so the line breaks and
// indents of toHex() are skipped. Any other non-hex character or an odd number of digits fails.
// Blank text gives an empty block and no failure, which is why the callers check the size as well.
std::optional<juce::MemoryBlock> parseHex (const juce::String& text)
{
    juce::MemoryBlock block;
    int nibbles = 0;
    juce::uint8 current = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (juce::CharacterFunctions::isWhitespace (c))
            continue;

        const auto digit = juce::CharacterFunctions::getHexDigitValue (c);

        if (digit < 0)
            return {};

        // current is never cleared between bytes, as the shift and the cast push the old digits
        // out. After 12 has been stored, a 3 gives 0x123, cut to 0x23, and a 4 gives 0x234, cut to
        // 0x34, which is the next byte stored.
        current = (juce::uint8) ((current << 4) | digit);

        if (++nibbles % 2 == 0)
            block.append (&current, 1);
    }

    if (nibbles % 2 != 0)
        return {};

    return block;
}

juce::String toHex (const void* data, size_t size)
{
    // Sixteen bytes a line keeps the unit files readable and diffable.
    juce::String text;
    auto bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < size; i += 16)
        text << "\n      " << juce::String::toHexString (bytes + i, (int) juce::jmin ((size_t) 16, size - i), 0);

    // The closing line break puts the end tag on a line of its own. parseHex() skips all of this
    // layout, so a block written here reads back byte for byte.
    return text + "\n    ";
}

// A little-endian bit writer for building data sheets: bit k of the stream is bit
// (k mod 8) of byte (k div 8).
struct BitWriter
{
    // The block starts zeroed because write() sets bits and never clears any; whatever is not
    // written reads as 0.
    juce::MemoryBlock block { (size_t) SimulatedUnit::tedsSize, true };
    int position = 0;

    // The lowest bit of value goes first and bits above numBits are dropped. After write (43, 14)
    // byte 0 holds 0x2b and the next value starts at bit 6 of byte 1. The widths written must add
    // up to no more than tedsSize bytes, since the position is not checked here.
    void write (juce::uint32 value, int numBits)
    {
        for (int i = 0; i < numBits; ++i, ++position)
            if (((value >> i) & 1) != 0)
                static_cast<juce::uint8*> (block.getData())[position / 8] |= (juce::uint8) (1 << (position % 8));
    }
};

int rawForLog (double value, double start, double tolerancePercent)
{
    return juce::roundToInt (std::log (value / start) / std::log (1.0 + 2.0 * tolerancePercent / 100.0));
}

//==============================================================================
// The data stage of one audio-class request, and the two shapes most controls take.
struct Reply
{
    // The members are references and a borrowed pointer into handleRequest()'s caller's data, so a
    // Reply is good for one request and must not be kept.
    const SimulatedUnit::Setup& setup;
    juce::uint8* data;
    // Set when a request altered something, and kept set once it is: each update is OR-ed with the
    // value already there. handleRequest() writes the unit file on this flag alone, so a handler
    // that changes stored state without setting it would leave the file behind.
    bool& changed;

    // answer() has already turned away every request type except getCur and setCur, so for the
    // handlers a request that is not a get is a set.
    bool isGet() const noexcept { return setup.requestType == getCur; }

    /** A get of exactly size bytes. */
    int bytes (const void* source, int size) const
    {
        // The length must match exactly. A host that asks for more or fewer bytes gets a stall and
        // no shortened answer.
        if (! isGet() || (int) setup.length != size)
            return SimulatedUnit::stall;

        std::memcpy (data, source, (size_t) size);
        return size;
    }

    /** A one-byte control that can be read and, when settable, written. */
    int byteControl (juce::uint8* value, bool settable) const
    {
        // Callers pass a null value for a channel or slot that does not exist, which turns a
        // failed lookup into a stall without a check in every case of the switch.
        if (value == nullptr || setup.length != 1)
            return SimulatedUnit::stall;

        if (isGet())
            return bytes (value, 1);

        if (! settable)
            return SimulatedUnit::stall;

        // Compared before the value is overwritten, so writing the value already there does not
        // cause a write of the unit file.
        changed = changed || *value != data[0];
        *value = data[0];
        return 1;
    }
};
} // namespace

//==============================================================================
struct SimulatedUnit::State
{
    struct Input
    {
        juce::uint8 micGain = 1; // the unit powers up at unity gain (it takes 1, 10 or 100)
        juce::uint8 constantCurrent = 0;
        // Empty stands for an input with no data sheet; the host then reads 0xff bytes. A block
        // kept here is always tedsSize bytes, which setTeds() and fromXml() ensure, so that the
        // TEDS control can send it whole.
        std::optional<juce::MemoryBlock> teds;
    };

    struct Output
    {
        juce::uint8 ampGain = 0;
        juce::int32 limit = defaultOutputLimit;
    };

    struct Slot
    {
        // code is what decides the slot's channels and behaviour, and 0 means an empty slot.
        // actualType is stored and reported beside it but steers nothing, so the two may differ on
        // purpose.
        juce::uint8 code = 0;
        juce::uint8 actualType = 0;
        juce::uint8 headphoneMonitor = 0;
        std::vector<Input> inputs;
        std::vector<Output> outputs;
        // Sparse: a register that is absent reads as 0 for an ordinary module, while the
        // combination and TDM models decide for themselves what an absent one stands for.
        std::map<juce::uint8, juce::uint16> registers;
        // A sector that is absent counts as erased and reads as 0xff. Keys must be multiples of
        // sectorSize, or readFlash() would not find them.
        std::map<juce::uint32, juce::MemoryBlock> flash; // sectors, by address
        // Not written to the unit file, so the count starts at 0 again when the file is reloaded
        // after another writer's change, and also when a module is fitted anew.
        int resets = 0;
    };

    juce::uint16 productId = UsbProducts::productIds[0];
    juce::uint16 firmwareVersion = 0x4830;
    // Also the mode switch: 1 means firmware-upgrade mode, where answer() passes everything to the
    // loader, and 2 means the normal audio function.
    juce::uint8 numConfigurations = 2;
    juce::uint32 locationId = 0x01100000;
    bool locationIdExplicit = false; // else derived, and not written to the unit file
    std::optional<juce::Array<juce::uint8>> interfaceClasses;
    HostAccess hostAccess = HostAccess::normal;
    std::array<Slot, numSlots> slots;
    // When set, it replaces the status that getModuleStatus() would derive from the slots.
    std::optional<juce::uint8> moduleStatus;
    juce::uint8 clockSource = 1;
    juce::uint8 lockStatus = 1;
    int latencyMs = 0;
    std::array<juce::uint8, calibrationBlockSize> calibration {};

    // One address for both slots. It does not advance with a transfer, so the host sets it again
    // before each piece of flash data.
    juce::uint32 moduleFlashAddressRegister = 0;
    std::map<juce::uint32, juce::MemoryBlock> extendedFlash; // sectors, by address
    std::array<juce::uint8, sectorSize> sectorBuffer {};

    // The loader of the firmware-upgrade mode.
    juce::uint16 factoryFirmwareVersion = 0x4000;
    std::optional<juce::uint16> upgradeFirmwareVersion; // what a downloaded image brings
    // download collects the blocks as they come. lastDownload is the copy made when an image is
    // closed, and it outlives the restart so that a test can still look at it.
    std::vector<juce::uint8> download, lastDownload;    // vectors: an empty MemoryBlock cannot be copied cleanly
    int nextBlock = 0;
    bool downloadComplete = false;
    bool revertPending = false;

    // Keyed by direction and channel, with true for outputs: { true, 0 } is the first output and {
    // false, 0 } the first input.
    std::map<std::pair<bool, int>, double> pinnedLevels;
    std::optional<double> meterTime;

    /** What the unit file does not hold survives a reload: the test's meter pins, a
        firmware download under way and the addresses and buffer of a flash write. */
    void keepVolatileStateOf (const State& other)
    {
        // load() parses the file into a fresh State and calls this on it, so a member that toXml()
        // does not write is lost at the next reload unless it is copied here.
        pinnedLevels = other.pinnedLevels;
        meterTime = other.meterTime;
        upgradeFirmwareVersion = other.upgradeFirmwareVersion;
        download = other.download;
        lastDownload = other.lastDownload;
        nextBlock = other.nextBlock;
        downloadComplete = other.downloadComplete;
        revertPending = other.revertPending;
        sectorBuffer = other.sectorBuffer;
        moduleFlashAddressRegister = other.moduleFlashAddressRegister;
    }

    //==============================================================================
    /*  The loader speaks the unit's own upgrade exchange: download blocks numbered from
        0, each followed by a status request that travels to the unit with six zero
        bytes; a download without data closes the image; the restart leaves the mode.
        The revert request makes the restart bring up the factory image instead.
    */
    int answerLoader (const Setup& setup, const juce::uint8* data, bool& changed)
    {
        // All requests of the loader go from the host to the unit and name index 0; a get stalls,
        // even for the status.
        if (setup.requestType != setCur || setup.index != 0)
            return stall;

        const auto length = (int) setup.length;

        switch (setup.request)
        {
            case dfuDownload:
                // Closing takes a copy and sets nextBlock back, so another image can be sent from
                // block 0 without a restart in between. An image of no bytes can be closed too,
                // but the restart then keeps the version.
                if (length == 0)
                {
                    if (setup.value != 0)
                        return stall;

                    downloadComplete = true;
                    lastDownload = download;
                    nextBlock = 0;
                    return 0;
                }

                // An image of 130 bytes comes as block 0 with 64 bytes, block 1 with 64, block 2
                // with 2, and then the empty download with value 0. A block out of turn stalls and
                // leaves nextBlock alone, so the expected block may still follow.
                if (length > 64 || setup.value != nextBlock)
                    return stall;

                if (nextBlock == 0)
                    download.clear();

                download.insert (download.end(), data, data + length);
                nextBlock = (nextBlock + 1) & 0xffff;
                // New data makes the image incomplete again: a restart before the next closing
                // request does not take up a new version.
                downloadComplete = false;
                return length;

            case dfuStatus:
                // The six bytes are accepted by their number and their content is not looked at.
                return setup.value == 0 && length == 6 ? length : stall;

            case revertToFactory:
                if (setup.value != 0 || length != 0)
                    return stall;

                revertPending = true;
                return 0;

            case restartUnit:
            {
                if (setup.value != 0 || length != 0)
                    return stall;

                // The order sets the precedence: a revert wins over any download, a version set by
                // a test wins over the image's own marker, and an image that is neither covered by
                // a set version nor recognised leaves the version as it was.
                if (revertPending)
                    firmwareVersion = factoryFirmwareVersion;
                else if (downloadComplete && ! lastDownload.empty() && upgradeFirmwareVersion.has_value())
                    firmwareVersion = *upgradeFirmwareVersion;
                else if (downloadComplete && isBuiltInUnitImage (lastDownload))
                    firmwareVersion = builtInUnitImageVersion;

                // Going back to two configurations changes the identity, so handleRequest() tells
                // the listeners and the bus lets the device come back. The download and revert
                // state is cleared so that nothing of it affects the next upgrade.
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
    void writeCustomName (const juce::String& name)
    {
        // As the host writes it: the block is the unit's, the layout the host's.
        CalibrationFlashBlock block;
        // Starts from the block as it stands, so that the fields other than the name are carried
        // over. seal() has to follow the change of name, since it closes the finished block.
        block.bytes = calibration;
        block.setCustomName (name);
        block.seal();
        calibration = block.bytes;
    }

    int answerControl (Reply& reply, double now);
    int answerModule (Reply& reply, double now);

    std::unique_ptr<juce::XmlElement> toXml() const;
    bool fromXml (const juce::XmlElement& root, juce::String& error);

    int numInputs() const { return (int) (slots[0].inputs.size() + slots[1].inputs.size()); }
    int numOutputs() const { return (int) (slots[0].outputs.size() + slots[1].outputs.size()); }

    // Channels are numbered through both slots. With 4 inputs in slot 0 and 10 in slot 1, channel
    // 5 becomes 5 - 4 = 1, the second input of slot 1, and channel 14 finds nothing. A negative
    // channel only gets smaller and also gives null. The pointer lasts until fit() replaces the
    // slot.
    Input* input (int channel)
    {
        for (auto& slot : slots)
        {
            if (channel >= 0 && channel < (int) slot.inputs.size())
                return &slot.inputs[(size_t) channel];

            channel -= (int) slot.inputs.size();
        }

        return nullptr;
    }

    // Walks the slots as input() does but with the output counts, which differ: behind a module
    // with 4 inputs and 2 outputs, channel 3 is the second output of slot 1.
    Output* output (int channel)
    {
        for (auto& slot : slots)
        {
            if (channel >= 0 && channel < (int) slot.outputs.size())
                return &slot.outputs[(size_t) channel];

            channel -= (int) slot.outputs.size();
        }

        return nullptr;
    }

    // The type of the member pointer picks the overload: a member of Input looks the channel up
    // among the inputs, a member of Output among the outputs. The single pair of accessors,
    // getChannelField() and setChannelField(), can so serve both.
    template <typename T>
    static T* channelField (State& s, int channel, T Input::*member)
    {
        auto* in = s.input (channel);
        return in != nullptr ? &(in->*member) : nullptr;
    }

    template <typename T>
    static T* channelField (State& s, int channel, T Output::*member)
    {
        auto* out = s.output (channel);
        return out != nullptr ? &(out->*member) : nullptr;
    }

    // The cast merely reuses the lookup above, which changes nothing, and the result is const
    // again.
    const Input* input (int channel) const { return const_cast<State*> (this)->input (channel); }
    const Output* output (int channel) const { return const_cast<State*> (this)->output (channel); }

    // Replaces the whole slot: registers, flash, channel settings and reset count all go back to
    // their defaults, even when the same code is fitted again. Code 0 leaves a slot without
    // channels. Anything to be kept in the slot must therefore be set after this call.
    void fit (int slotIndex, juce::uint8 code, juce::uint8 actualType)
    {
        auto& slot = slots[(size_t) slotIndex];
        slot = Slot();
        slot.code = code;
        slot.actualType = actualType;
        slot.inputs.resize ((size_t) getNumInputsForCode (code));
        slot.outputs.resize ((size_t) getNumOutputsForCode (code));

        if (SimulatedTDMModule::isTdmModule (code))
            SimulatedTDMModule::fit (slot.registers);
    }

    // A set list holds in both modes. Otherwise the list follows the mode, and the position of
    // dfuInterfaceClass in it, 3 in normal mode, is the index the host must name when it asks for
    // the switch to firmware-upgrade mode.
    juce::Array<juce::uint8> getInterfaceClasses() const
    {
        if (interfaceClasses.has_value())
            return *interfaceClasses;

        // Audio control, audio streaming out and in, then the firmware-upgrade interface.
        if (numConfigurations == 1)
            return { dfuInterfaceClass };

        return { 0x01, 0x01, 0x01, dfuInterfaceClass };
    }

    Identity getIdentity() const
    {
        // Everything the bus compares to decide whether a device must leave and come back. The
        // values are given in the order of Identity's members, and a member added there also
        // belongs in operator==.
        return { productId, firmwareVersion, numConfigurations, locationId, getInterfaceClasses(), hostAccess };
    }

    juce::uint8 getModuleStatus() const
    {
        if (moduleStatus.has_value())
            return *moduleStatus;

        // Each bit marks an empty slot, with slot 0 in bit 1 and slot 1 in bit 0. A module in slot
        // 0 alone gives 1, one in slot 1 alone gives 2, two give 0 and none gives 3.
        return (juce::uint8) ((slots[0].code == 0 ? 2 : 0) | (slots[1].code == 0 ? 1 : 0));
    }

    static juce::uint8 readFlash (const std::map<juce::uint32, juce::MemoryBlock>& flash, juce::uint32 address)
    {
        // The division rounds down to the start of the sector: address 0x1234 lies in sector
        // 0x1000 at offset 0x234.
        auto sector = flash.find (address / sectorSize * sectorSize);

        if (sector == flash.end())
            return 0xff;

        return static_cast<const juce::uint8*> (sector->second.getData())[address % sectorSize];
    }

    static void writeFlash (std::map<juce::uint32, juce::MemoryBlock>& flash, juce::uint32 address, juce::uint8 byte)
    {
        auto& sector = flash[address / sectorSize * sectorSize];

        // The lookup above creates an empty block for a sector never written. It must be sized and
        // filled with 0xff before the byte goes in, so that its other bytes still read as erased.
        if (sector.getSize() != sectorSize)
        {
            sector.setSize (sectorSize);
            sector.fillWith (0xff);
        }

        static_cast<juce::uint8*> (sector.getData())[address % sectorSize] = byte;
    }

    double meterLevel (bool isOutput, int channel, double now) const
    {
        // A pinned level wins over the swell and stays the same at any time. The answers to the
        // meter requests and getMeterLevel() both come through here, so they agree on it.
        auto pinned = pinnedLevels.find ({ isOutput, channel });

        if (pinned != pinnedLevels.end())
            return pinned->second;

        // A slow swell, offset per channel so that neighbouring meters differ.
        const auto t = meterTime.value_or (now);
        // Swings between 0.05 and 0.55 with a period of 8 seconds: input 0 stands at 0.3 at time 0
        // and at 0.55 two seconds later. A level of 1.0 is full scale for the meter controls.
        return 0.3 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * t / 8.0 + 0.9 * channel + (isOutput ? 0.5 : 0.0));
    }
};

//==============================================================================
std::unique_ptr<juce::XmlElement> SimulatedUnit::State::toXml() const
{
    const auto& s = *this;
    auto root = std::make_unique<juce::XmlElement> ("SimulatedUnit");
    root->setAttribute ("firmwareVersion", hex (s.firmwareVersion, 4));
    root->setAttribute ("factoryFirmwareVersion", hex (s.factoryFirmwareVersion, 4));
    root->setAttribute ("productId", hex (s.productId, 4));
    root->setAttribute ("configurations", (int) s.numConfigurations);

    // A derived id is left out, so that a reload derives it again from the file name; writing it
    // would fix it and turn it into an explicit one. The optional attributes below follow the same
    // idea: absent means not set.
    if (s.locationIdExplicit)
        root->setAttribute ("locationId", hex (s.locationId, 8));

    root->setAttribute ("clockSource", (int) s.clockSource);
    root->setAttribute ("lockStatus", (int) s.lockStatus);

    if (s.latencyMs > 0)
        root->setAttribute ("latency", s.latencyMs);

    if (s.moduleStatus.has_value())
        root->setAttribute ("moduleStatus", hex (*s.moduleStatus, 2));

    if (s.interfaceClasses.has_value())
    {
        juce::StringArray classes;

        for (auto c : *s.interfaceClasses)
            classes.add (hex (c, 2));

        root->setAttribute ("interfaceClasses", classes.joinIntoString (" "));
    }

    // The enum value is the index into hostAccessNames, so the order of the two must stay the same
    // here and in fromXml().
    if (s.hostAccess != HostAccess::normal)
        root->setAttribute ("hostAccess", hostAccessNames[(size_t) s.hostAccess]);

    int firstInput = 0, firstOutput = 0;

    // Channels are written with the numbers they have across the unit, not within the slot.
    // firstInput and firstOutput carry the counts of the slots already done, which matches the
    // lookup of input() and output() on the way back in.
    for (size_t slotIndex = 0; slotIndex < s.slots.size(); ++slotIndex)
    {
        const auto& slot = s.slots[slotIndex];
        auto* module = root->createNewChildElement ("Module");
        module->setAttribute ("slot", (int) slotIndex);
        module->setAttribute ("code", (int) slot.code);
        module->setAttribute ("actualType", (int) slot.actualType);
        module->setAttribute ("headphoneMonitor", (int) slot.headphoneMonitor);

        // The map yields the addresses in rising order, so the same state always gives the same
        // text.
        for (auto [address, value] : slot.registers)
        {
            auto* reg = module->createNewChildElement ("Register");
            reg->setAttribute ("address", hex (address, 2));
            reg->setAttribute ("value", hex (value, 4));
        }

        for (auto& [address, sector] : slot.flash)
        {
            auto* flash = module->createNewChildElement ("Flash");
            flash->setAttribute ("address", hex (address, 5));
            flash->addTextElement (toHex (sector.getData(), sector.getSize()));
        }

        for (size_t i = 0; i < slot.inputs.size(); ++i)
        {
            const auto& in = slot.inputs[i];
            auto* input = root->createNewChildElement ("Input");
            input->setAttribute ("channel", firstInput + (int) i);
            input->setAttribute ("micGain", (int) in.micGain);
            input->setAttribute ("constantCurrent", (int) in.constantCurrent);

            if (in.teds.has_value())
                input->createNewChildElement ("TEDS")->addTextElement (toHex (in.teds->getData(), in.teds->getSize()));
        }

        for (size_t i = 0; i < slot.outputs.size(); ++i)
        {
            auto* output = root->createNewChildElement ("Output");
            output->setAttribute ("channel", firstOutput + (int) i);
            output->setAttribute ("ampGain", (int) slot.outputs[i].ampGain);
            // Written as its unsigned bit pattern: a limit of -1 becomes 0xffffffff, and fromXml()
            // turns that back into -1.
            output->setAttribute ("limit", hex ((juce::uint32) slot.outputs[i].limit, 6));
        }

        firstInput += (int) slot.inputs.size();
        firstOutput += (int) slot.outputs.size();
    }

    root->createNewChildElement ("CalibrationBlock")->addTextElement (toHex (s.calibration.data(), s.calibration.size()));

    for (auto& [address, sector] : s.extendedFlash)
    {
        auto* flash = root->createNewChildElement ("ExtendedFlash");
        flash->setAttribute ("address", hex (address, 5));
        flash->addTextElement (toHex (sector.getData(), sector.getSize()));
    }

    return root;
}

namespace
{
// Reads one attribute as a number within [minimum, maximum]; a missing attribute keeps
// the value. Returns false and names the attribute in error when it does not parse.
template <typename T>
bool readAttribute (const juce::XmlElement& e, const char* name, juce::int64 minimum, juce::int64 maximum, T& value, juce::String& error)
{
    // The first error stands, so that several reads can be checked once.
    if (error.isNotEmpty())
        return false;

    if (! e.hasAttribute (name))
        return true;

    auto parsed = parseNumber (e.getStringAttribute (name));

    // Checked on the full 64-bit number, before it is narrowed. A micGain of 256 is thus an error
    // and does not wrap to 0, as long as the caller's range fits T. On an error value stays
    // untouched.
    if (! parsed.has_value() || *parsed < minimum || *parsed > maximum)
    {
        error = "<" + e.getTagName() + "> has an invalid " + juce::String (name) + " \"" + e.getStringAttribute (name) + "\"";
        return false;
    }

    value = (T) *parsed;
    return true;
}

// The channel that an <Input> or <Output> element names, looked up among the fitted
// modules' channels; nullptr, with the reason in error, when it names none.
template <typename Lookup>
auto findChannelOf (const juce::XmlElement& e, const char* kind, int& channel, juce::String& error, Lookup&& lookup) -> decltype (lookup (0))
{
    if (! readAttribute (e, "channel", 0, 255, channel, error))
        return nullptr;

    // When the attribute is missing, readAttribute() succeeds and channel keeps the caller's -1,
    // for which the lookup finds nothing. A missing channel is so reported in the same way as one
    // that is out of range.
    auto* found = lookup (channel);

    if (found == nullptr)
        error = "<" + e.getTagName() + "> channel " + e.getStringAttribute ("channel") + " is not an " + kind + " of the fitted modules";

    return found;
}

bool readFlashSector (const juce::XmlElement& e, juce::uint32 size, std::map<juce::uint32, juce::MemoryBlock>& flash, juce::String& error)
{
    juce::uint32 address = 0;

    // The upper bound is the last start at which a whole sector still fits. Alignment is checked
    // further down, together with the data.
    if (! e.hasAttribute ("address") || ! readAttribute (e, "address", 0, size - sectorSize, address, error))
    {
        // An error from readAttribute() is kept, as it names the bad value; an empty one here
        // means that the attribute was not there at all.
        error = error.isEmpty() ? "<" + e.getTagName() + "> has no address" : error;
        return false;
    }

    auto bytes = parseHex (e.getAllSubText());

    if (address % sectorSize != 0 || ! bytes.has_value() || bytes->getSize() != sectorSize)
    {
        error = "<" + e.getTagName() + "> must hold one aligned sector of 4096 bytes in hexadecimal";
        return false;
    }

    // If a file names the same sector twice, the later element wins.
    flash[address] = *bytes;
    return true;
}

} // namespace

bool SimulatedUnit::State::fromXml (const juce::XmlElement& root, juce::String& error)
{
    // Writes into this state as it reads, so after a failure the state is half filled and must be
    // thrown away. Both callers do so: load() works on a fresh State, and SimulatedUnit::fromXml()
    // drops the new unit.
    auto& s = *this;
    error.clear();

    if (! root.hasTagName ("SimulatedUnit"))
    {
        error = "the root element is not <SimulatedUnit>";
        return false;
    }

    // The results are not looked at one by one. After a first error each further call returns at
    // once, so the single check below sees the first attribute that failed.
    readAttribute (root, "firmwareVersion", 0, 0xffff, s.firmwareVersion, error);
    readAttribute (root, "factoryFirmwareVersion", 0, 0xffff, s.factoryFirmwareVersion, error);
    readAttribute (root, "productId", 0, 0xffff, s.productId, error);
    readAttribute (root, "configurations", 1, 2, s.numConfigurations, error);
    readAttribute (root, "locationId", 0, 0xffffffff, s.locationId, error);
    readAttribute (root, "clockSource", 0, 255, s.clockSource, error);
    readAttribute (root, "lockStatus", 0, 255, s.lockStatus, error);
    readAttribute (root, "latency", 0, maxLatencyMs, s.latencyMs, error);

    if (error.isNotEmpty())
        return false;

    // Without the attribute the id given before parsing stands, either from the file name or from
    // the unit's constructor, and it stays out of a saved file.
    s.locationIdExplicit = root.hasAttribute ("locationId");

    if (root.hasAttribute ("moduleStatus"))
    {
        juce::uint8 status = 0;

        if (! readAttribute (root, "moduleStatus", 0, 255, status, error))
            return false;

        s.moduleStatus = status;
    }

    if (root.hasAttribute ("interfaceClasses"))
    {
        juce::Array<juce::uint8> classes;

        for (auto& token : juce::StringArray::fromTokens (root.getStringAttribute ("interfaceClasses"), " ,", ""))
        {
            auto c = parseNumber (token);

            if (! c.has_value() || *c < 0 || *c > 255)
            {
                error = "<SimulatedUnit> has an invalid interfaceClasses entry \"" + token + "\"";
                return false;
            }

            classes.add ((juce::uint8) *c);
        }

        // An attribute without text gives an empty list, which still counts as set: the unit then
        // reports no interface at all, in place of the default ones.
        s.interfaceClasses = classes;
    }

    if (root.hasAttribute ("hostAccess"))
    {
        const auto name = root.getStringAttribute ("hostAccess");
        // The name must match exactly, including case. Its position in the array becomes the enum
        // value.
        const auto* found = std::find (std::begin (hostAccessNames), std::end (hostAccessNames), name);

        if (found == std::end (hostAccessNames))
        {
            error = "<SimulatedUnit> has an invalid hostAccess \"" + name + "\"";
            return false;
        }

        s.hostAccess = (HostAccess) std::distance (std::begin (hostAccessNames), found);
    }

    // Modules first: they decide which channels exist.
    for (auto* module : root.getChildWithTagNameIterator ("Module"))
    {
        // -1 marks a slot that was not given, which the range of the attribute can never produce.
        int slot = -1;
        juce::uint8 code = 0;

        readAttribute (*module, "slot", 0, SimulatedUnit::numSlots - 1, slot, error);
        readAttribute (*module, "code", 0, 15, code, error);

        if (error.isNotEmpty())
            return false;

        if (slot < 0)
        {
            error = "<Module> has no slot";
            return false;
        }

        // Starts as the code, so a file that does not mention actualType gets a module whose two
        // types agree.
        auto actualType = code;

        if (! readAttribute (*module, "actualType", 0, 15, actualType, error))
            return false;

        // Must come before the registers and flash below, because fitting wipes the slot. A second
        // <Module> for the same slot therefore replaces the first one completely.
        s.fit (slot, code, actualType);
        auto& state = s.slots[(size_t) slot];

        if (! readAttribute (*module, "headphoneMonitor", 0, 255, state.headphoneMonitor, error))
            return false;

        for (auto* reg : module->getChildWithTagNameIterator ("Register"))
        {
            juce::uint8 address = 0;
            juce::uint16 value = 0;

            if (! reg->hasAttribute ("address") || ! reg->hasAttribute ("value"))
            {
                error = "<Register> needs an address and a value";
                return false;
            }

            readAttribute (*reg, "address", 0, 255, address, error);
            readAttribute (*reg, "value", 0, 0xffff, value, error);

            if (error.isNotEmpty())
                return false;

            // Goes on top of what fit() put there: a TDM module keeps its default registers except
            // for those the file names.
            state.registers[address] = value;
        }

        for (auto* flash : module->getChildWithTagNameIterator ("Flash"))
            if (! readFlashSector (*flash, moduleFlashSize, state.flash, error))
                return false;
    }

    for (auto* input : root.getChildWithTagNameIterator ("Input"))
    {
        int channel = -1;
        auto* in = findChannelOf (*input, "input", channel, error, [&s] (int c)
                                  { return s.input (c); });

        if (in == nullptr)
            return false;

        readAttribute (*input, "micGain", 0, 255, in->micGain, error);
        readAttribute (*input, "constantCurrent", 0, 255, in->constantCurrent, error);

        if (error.isNotEmpty())
            return false;

        if (auto* teds = input->getChildByName ("TEDS"))
        {
            auto bytes = parseHex (teds->getAllSubText());

            // The size is strict here, while setTeds() cuts or pads its block: a file with a short
            // data sheet is refused as a whole.
            if (! bytes.has_value() || bytes->getSize() != SimulatedUnit::tedsSize)
            {
                error = "<TEDS> of input " + juce::String (channel) + " must hold 128 bytes in hexadecimal";
                return false;
            }

            in->teds = *bytes;
        }
    }

    for (auto* output : root.getChildWithTagNameIterator ("Output"))
    {
        int channel = -1;
        auto* out = findChannelOf (*output, "output", channel, error, [&s] (int c)
                                   { return s.output (c); });

        if (out == nullptr)
            return false;

        // Held in 64 bits because a file may spell the limit either as a signed number or as a bit
        // pattern: -1 and 0xffffffff are both in range and come out as the same limit.
        juce::int64 limit = out->limit;

        readAttribute (*output, "ampGain", 0, 255, out->ampGain, error);
        readAttribute (*output, "limit", std::numeric_limits<juce::int32>::min(), 0xffffffff, limit, error);

        if (error.isNotEmpty())
            return false;

        out->limit = (juce::int32) (juce::uint32) limit;
    }

    // The complete block takes precedence: when a file has both, customName is ignored.
    if (auto* block = root.getChildByName ("CalibrationBlock"))
    {
        auto bytes = parseHex (block->getAllSubText());

        if (! bytes.has_value() || bytes->getSize() != SimulatedUnit::calibrationBlockSize)
        {
            error = "<CalibrationBlock> must hold 32 bytes in hexadecimal";
            return false;
        }

        bytes->copyTo (s.calibration.data(), 0, s.calibration.size());
    }
    else if (root.hasAttribute ("customName"))
    {
        // A hand-written file may name the unit instead of giving the whole block.
        s.writeCustomName (root.getStringAttribute ("customName"));
    }

    for (auto* flash : root.getChildWithTagNameIterator ("ExtendedFlash"))
        if (! readFlashSector (*flash, extendedFlashSize, s.extendedFlash, error))
            return false;

    return true;
}

//==============================================================================
/*  The unit file of a file-backed unit. A lock file beside it (hidden, so that the bus
    never takes it for a unit) serialises the processes that share it and counts their
    writes; every write goes to a hidden temporary file that then replaces the unit
    file, so that a reader sees the old or the new state and never half of one.
*/
class SimulatedUnit::FileBacking
{
public:
    explicit FileBacking (const juce::File& f)
        : file (f)
    {
        // The folder may be writable by others: a link or a hard link planted under the
        // lock's name must not make the write count go into whatever it points at.
        const auto lockPath = file.getSiblingFile ("." + file.getFileName() + ".lock").getFullPathName();
        // For unit.xml this is .unit.xml.lock. The lock cannot sit on the unit file itself,
        // because each save replaces that file, and a process holding the lock on the old one
        // would no longer exclude those that open the new one. The descriptor stays open as long
        // as the backing lives.
        lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);

        struct stat st;

        if (lockFd >= 0 && (::fstat (lockFd, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_nlink != 1))
        {
            ::close (lockFd);
            // With -1 the lock does nothing and the write count reads as 0. openFile() and
            // saveAs() ask for getLockProblem() before anything else and give up, so no unit goes
            // on with such a backing.
            lockFd = -1;
        }

        if (lockFd < 0)
            lockProblem = "unusable lock file " + lockPath;
    }

    /** Why the unit cannot share the file (its lock file is refused); empty when it can. */
    const juce::String& getLockProblem() const noexcept { return lockProblem; }

    ~FileBacking()
    {
        if (lockFd >= 0)
            ::close (lockFd);
    }

    const juce::File& getFile() const noexcept { return file; }

    /** Holds the inter-process lock for its lifetime. */
    struct ScopedFileLock
    {
        explicit ScopedFileLock (const FileBacking& b)
            : fd (b.lockFd)
        {
            // flock() waits until the other holder lets go, and a signal may interrupt that wait,
            // hence the retry. The lock belongs to the open descriptor, so it must not be nested
            // on one backing: the inner unlock would also end the outer one.
            if (fd >= 0)
                while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
                {
                }
        }

        ~ScopedFileLock()
        {
            if (fd >= 0)
                ::flock (fd, LOCK_UN);
        }

        int fd;
    };

    /** Reads the file. */
    bool load (State& s, juce::String& error)
    {
        // Taken before the file is read. If an editor, which does not take the lock, changes the
        // file in the meantime, the stored signature is the older one and the next sync() reads
        // the file again.
        const auto signature = currentSignature();

        if (! signature.has_value())
        {
            error = "cannot read " + file.getFullPathName();
            return false;
        }

        juce::String refusal;
        bool readable = false;
        const auto xml = ExternalXml::readFile (file, refusal, readable);

        if (xml == nullptr)
        {
            error = readable ? file.getFileName() + " is not XML: " + refusal : "cannot read " + file.getFullPathName();
            return false;
        }

        State fresh;
        // Set before parsing so that a locationId in the file can still override it.
        fresh.locationId = locationIdForFileName (file.getFileName());

        fresh.keepVolatileStateOf (s);

        if (! fresh.fromXml (*xml, error))
        {
            error = file.getFileName() + ": " + error;
            return false;
        }

        // State and signature are replaced together, and only after everything parsed. A broken
        // file leaves both as they were, so each later sync() finds the signatures different and
        // tries again until the file is good.
        s = std::move (fresh);
        known = signature;
        return true;
    }

    /** Reloads when another writer changed the file since we last read or wrote it.
        Returns false when the file is gone or cannot be read: the state then stays as
        it was and is not written back, so a file we cannot read is never overwritten. */
    bool sync (State& s)
    {
        const auto signature = currentSignature();

        if (! signature.has_value())
            return false;

        // known is empty until the first load or save, and an empty optional never equals a
        // signature, so the first sync() always reads.
        if (signature == known)
            return true;

        juce::String error;

        if (load (s, error))
            return true;

        reportOnce ("Simulated unit file not read: " + error);
        return false;
    }

    /** Writes the state; a failure is logged once and leaves the file as it was. */
    bool save (const State& s)
    {
        if (write (s))
            return true;

        reportOnce ("Simulated unit cannot write " + file.getFullPathName());
        return false;
    }

private:
    bool write (const State& s)
    {
        // The file is written with plain line feeds whatever line ending the XML writer uses.
        const auto text = s.toXml()->toString().replace ("\r\n", "\n");

        // A file taken out while this change was made stays out: the unit has left.
        const auto missing = known.has_value() ? AtomicFile::Missing::refuse : AtomicFile::Missing::create;

        if (AtomicFile::write (file, text, missing).failed())
            return false;

        // The count goes up after the file has been replaced, and the signature is taken after
        // that, so our own write does not look like someone else's at the next sync(). The caller
        // must hold the file lock, or two writers could store the same count.
        writeGeneration (readGeneration() + 1);
        known = currentSignature();
        return true;
    }

    void reportOnce (const juce::String& message)
    {
        // Suppresses a message that repeats the previous one, which would otherwise be logged with
        // every request while a file stays broken. A different message in between lets the earlier
        // one be logged again.
        if (message != lastError)
            juce::Logger::writeToLog (message);

        lastError = message;
    }

    // The write count tells the writers' changes apart even when a replaced file gets
    // a freed inode back within one tick of the file clock; the inode, time and size
    // catch an editor, which does not count.
    struct Signature
    {
        juce::uint64 generation;
        ino_t inode;
        juce::int64 modifiedNs;
        off_t size;

        bool operator== (const Signature& o) const
        {
            return generation == o.generation && inode == o.inode && modifiedNs == o.modifiedNs && size == o.size;
        }
    };

    std::optional<Signature> currentSignature() const
    {
        struct stat st;

        // A missing file and anything that is not a regular file give no signature; sync() takes
        // that as a file that has left.
        if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
            return {};

        return Signature { readGeneration(), st.st_ino, (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, st.st_size };
    }

    juce::uint64 readGeneration() const
    {
        juce::uint8 bytes[8] = {};

        // A lock file just created is empty, so the read comes back short and the count starts at
        // 0.
        if (lockFd < 0 || ::pread (lockFd, bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            return 0;

        return juce::ByteOrder::littleEndianInt64 (bytes);
    }

    void writeGeneration (juce::uint64 generation) const
    {
        juce::uint8 bytes[8];

        // Lowest byte first, as readGeneration() expects it, whatever the byte order of the
        // machine. The count is always written at offset 0 and so replaces the old one.
        for (int i = 0; i < 8; ++i)
            bytes[i] = (juce::uint8) (generation >> (8 * i));

        if (lockFd >= 0)
            [[maybe_unused]]
            const auto written = ::pwrite (lockFd, bytes, sizeof (bytes), 0);
    }

    juce::File file;
    int lockFd = -1;
    juce::String lockProblem;
    std::optional<Signature> known;
    juce::String lastError;
};

//==============================================================================
bool SimulatedUnit::Identity::operator== (const Identity& o) const
{
    // This comparison alone decides whether listeners hear of a change, so settings left out of
    // Identity, such as gains or the clock source, never make a device leave the bus.
    return productId == o.productId && firmwareVersion == o.firmwareVersion && numConfigurations == o.numConfigurations && locationId == o.locationId && interfaceClasses == o.interfaceClasses && hostAccess == o.hostAccess;
}

//==============================================================================
template <typename Fn>
auto SimulatedUnit::read (Fn&& fn) const
{
    // The unit's lock is taken first and the file lock second, here as in modify() and
    // handleRequest(). The file lock keeps other processes from writing between the sync and the
    // read.
    const juce::ScopedLock sl (lock);

    if (file != nullptr)
    {
        const FileBacking::ScopedFileLock fileLock (*file);
        // The result is ignored on purpose: when the file is gone or broken, the state last read
        // is served.
        file->sync (*state);
        return fn (std::as_const (*state));
    }

    return fn (std::as_const (*state));
}

// Every setter that is to reach the unit file goes through here: sync with the file, apply fn,
// save, then notify. fn runs under the lock and should only touch the State it is given. The file
// is saved even when fn changed nothing.
template <typename Fn>
void SimulatedUnit::modify (Fn&& fn)
{
    Identity before, after;

    {
        const juce::ScopedLock sl (lock);
        std::optional<FileBacking::ScopedFileLock> fileLock;
        bool writable = true;

        if (file != nullptr)
        {
            fileLock.emplace (*file);
            // False when the file is gone or cannot be read. The change is then made in memory
            // alone, and a later successful reload replaces it with what the file says.
            writable = file->sync (*state);
        }

        // Taken after the sync, so that the comparison covers fn's change and not one that another
        // process wrote. The bus notices those through its folder watch and compares the
        // identities itself.
        before = state->getIdentity();
        fn (*state);
        after = state->getIdentity();

        if (file != nullptr && writable)
            file->save (*state);
    }

    notifyIfIdentityChanged (before, after);
}

//==============================================================================
SimulatedUnit::SimulatedUnit()
    : state (std::make_unique<State>())
    , startTime (juce::Time::getMillisecondCounterHiRes() / 1000.0)
{
    // Two units are never plugged in at the same place: each new unit gets a port of
    // its own (bus 1, ports 1.1, 1.2 and so on) until a test or a file says otherwise.
    static std::atomic<juce::uint32> unitsMade { 0 };
    // The first unit gets 0x01100000, the second 0x01110000, and so on up to 0x01fe0000. The
    // remainder by 0xef (239) keeps the sum below 0x02000000, so the bus number in the top byte
    // stays 1; the 240th unit has the id of the first again.
    state->locationId = 0x01100000u + (unitsMade++ % 0xef) * 0x10000u;
}

SimulatedUnit::~SimulatedUnit() = default;

SimulatedUnit::Ptr SimulatedUnit::fromXml (const juce::String& xmlText, juce::String& error)
{
    juce::String refusal;
    const auto xml = ExternalXml::parse (xmlText, refusal);

    if (xml == nullptr)
    {
        error = "the unit description is not XML: " + refusal;
        return nullptr;
    }

    Ptr unit = new SimulatedUnit();

    // The unit has no file behind it, so later changes stay in memory until saveAs() gives it one.
    // On failure the half-filled unit is released with its last pointer.
    if (! unit->state->fromXml (*xml, error))
        return nullptr;

    return unit;
}

SimulatedUnit::Ptr SimulatedUnit::openFile (const juce::File& f, juce::String& error)
{
    Ptr unit = new SimulatedUnit();
    unit->file = std::make_unique<FileBacking> (f);

    if (unit->file->getLockProblem().isNotEmpty())
    {
        error = unit->file->getLockProblem();
        return nullptr;
    }

    // Held while leftover temporary files are removed: writers take the same lock, so none of
    // those files belongs to a save still under way. It is declared after unit and is thus
    // released before a failed unit closes its descriptor.
    const FileBacking::ScopedFileLock fileLock (*unit->file);
    AtomicFile::removeStaleTemporaryFiles (f);

    if (! unit->file->load (*unit->state, error))
        return nullptr;

    return unit;
}

juce::uint32 SimulatedUnit::locationIdForFileName (const juce::String& fileName)
{
    // Shaped like a Linux location id: bus 1 in the top byte, then a port path whose
    // first port is never 0.
    const auto hash = fnv1a (fileName);
    // For a hash of 0x12345678 the remainder by 15 is 6, so the first port is 7, and bits 8 to 27
    // give 0x23456: the id is 0x01723456. The same name gives the same id in every process, but
    // two names may happen to share one.
    return 0x01000000u | (((hash % 15u) + 1u) << 20) | ((hash >> 8) & 0x000fffffu);
}

juce::String SimulatedUnit::toXml() const
{
    return read ([] (const State& s)
                 { return s.toXml()->toString(); });
}

bool SimulatedUnit::saveAs (const juce::File& f)
{
    const juce::ScopedLock sl (lock);
    auto backing = std::make_unique<FileBacking> (f);

    if (backing->getLockProblem().isNotEmpty())
    {
        juce::Logger::writeToLog ("Simulated unit cannot write " + f.getFullPathName() + ": " + backing->getLockProblem());
        return false;
    }

    const FileBacking::ScopedFileLock fileLock (*backing);

    // Brings in what other processes wrote to the old file, so that the new file starts from the
    // latest state.
    if (file != nullptr)
        file->sync (*state);

    if (! backing->save (*state))
        return false;

    // Done last, so a save that failed leaves the unit on its old file. Moving the pointer does
    // not move the FileBacking, and fileLock can still unlock its descriptor on return.
    file = std::move (backing);
    return true;
}

juce::File SimulatedUnit::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file != nullptr ? file->getFile() : juce::File();
}

void SimulatedUnit::notifyIfIdentityChanged (const Identity& before, const Identity& after)
{
    // Called without the lock: a listener (the bus) may well call back into the unit.
    // Both are taken under the lock of the one change, so the file is synced once.
    if (after != before)
        listeners.call ([this] (Listener& l)
                        { l.simulatedUnitIdentityChanged (*this); });
}

// The entry point for a control transfer: returns the number of bytes transferred, or stall. For a
// get the answer is written to data, which must have room for setup.length bytes.
int SimulatedUnit::handleRequest (const Setup& setup, juce::uint8* data)
{
    if (setup.length > 0 && data == nullptr)
        return stall;

    Identity before, after;
    int result = stall;

    {
        const juce::ScopedLock sl (lock);
        std::optional<FileBacking::ScopedFileLock> fileLock;
        bool writable = true;

        if (file != nullptr)
        {
            fileLock.emplace (*file);
            writable = file->sync (*state);
        }

        before = state->getIdentity();
        bool changed = false;
        result = answer (*state, setup, data, changed);
        after = state->getIdentity();

        // A get can set changed too, since reading a TDM loader state or a combination module
        // register may alter the register store. Requests that change nothing, such as meter
        // polling, leave the file untouched.
        if (changed && file != nullptr && writable)
            file->save (*state);
    }

    notifyIfIdentityChanged (before, after);
    return result;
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

        // The index must be the position of the firmware-upgrade interface in the list the unit
        // reports, which is 3 with the default classes.
        if (setup.value != 0 || length != 0 || setup.index != (juce::uint16) classes.indexOf (dfuInterfaceClass))
            return stall;

        // From the next request on the loader answers. The identity changes with it, so the bus
        // takes the device off and brings it back, and what an earlier download left is cleared
        // first.
        s.numConfigurations = 1;
        s.nextBlock = 0;
        s.download.clear();
        s.downloadComplete = s.revertPending = false;
        changed = true;
        return 0;
    }

    // The remaining requests must be the CUR request of the audio class with 0 in the low byte of
    // the index; the entity then picks the extension unit.
    if ((! isGet && ! isSet) || setup.request != requestCur || (setup.index & 0xff) != 0)
        return stall;

    Reply reply { setup, data, changed };
    // Seconds since the unit was made. Meter levels and the combination module's readings follow
    // it unless setMeterTime() has pinned the time.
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
    const bool isSet = ! isGet;
    auto* data = reply.data;
    auto& changed = reply.changed;

    const auto numIn = s.numInputs();
    const auto numOut = s.numOutputs();

    // Answers all four meter controls. One request covers all channels of a direction, so the
    // length must be exactly the channel count times the width: 14 inputs with 4-byte peaks need
    // 56 bytes.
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
                // Full scale is 2^31, which an int32 cannot hold, so a level of 1.0 is limited to
                // 2147483647. A level of 0.5 gives 0x40000000, sent as 00 00 00 40.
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
                // Full scale is 2^63 here, so a sine with level 1.0 gives 2^62. The limit above is
                // the largest double below 2^63, because converting 2^63 itself to int64 would be
                // undefined.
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
            // The opposite of the test in moduleTypesControl: for any firmware version exactly one
            // of the two controls answers, so the host can tell older units by the stall.
            if (firmware >= moduleTypesFirmware || channel != 0)
                return stall;

            const auto status = s.getModuleStatus();
            return reply.bytes (&status, 1);
        }

        case moduleTypesControl:
        {
            if (firmware < moduleTypesFirmware || channel != 0)
                return stall;

            // Slot 0 goes in the low four bits and slot 1 in the high four: code 1 in slot 0 and
            // code 3 in slot 1 read as 0x31.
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

            // Reading and writing have different gates: between 0x70 and 0x2fff the block can be
            // read but a write stalls.
            if (isGet)
                return firmware < moduleTypesFirmware ? stall : reply.bytes (s.calibration.data(), calibrationBlockSize);

            if (firmware < unitSettingsFirmware)
                return stall;

            // Compared before the copy, so that writing the same block again does not rewrite the
            // unit file.
            if (std::memcmp (s.calibration.data(), data, calibrationBlockSize) != 0)
                changed = true;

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

            return reply.byteControl (&s.lockStatus, false);

        case headphoneMonitorControl:
            // The channel byte counts slots here and not audio channels, hence the comparison with
            // numSlots.
            return reply.byteControl (channel < numSlots ? &s.slots[channel].headphoneMonitor : nullptr, true);

        case outputLimitControl:
        {
            auto* out = s.output (channel);

            if (firmware < meanSquareFirmware || out == nullptr || length != 4)
                return stall;

            if (isGet)
            {
                const auto u = (juce::uint32) out->limit;
                const juce::uint8 bytes[] = { (juce::uint8) u, (juce::uint8) (u >> 8), (juce::uint8) (u >> 16), (juce::uint8) (u >> 24) };
                return reply.bytes (bytes, 4);
            }

            // Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted
            // by 24 would not fit an int. The bytes 00 00 40 00 give 0x400000.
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

            // The channel byte is the number of the piece, 0 to 63, so piece 3 lands at offset
            // 192.
            if (! isSet || channel >= (int) sectorSize / pieceSize || length != pieceSize)
                return stall;

            // changed stays unset because the buffer is not part of the unit file. It survives a
            // reload through keepVolatileStateOf(), so another process's write does not spoil a
            // sector half sent.
            std::memcpy (s.sectorBuffer.data() + channel * pieceSize, data, pieceSize);
            return pieceSize;
        }

        case sectorAddressControl:
        {
            if (! isSet || channel != 0 || length != 4)
                return stall;

            const auto address = (juce::uint32) data[0] | ((juce::uint32) data[1] << 8) | ((juce::uint32) data[2] << 16) | ((juce::uint32) data[3] << 24);

            // The last sector that can be written starts at 0xff000. The buffer is not cleared by
            // the commit, so pieces the host does not send again keep their earlier bytes in the
            // next sector.
            if (address % sectorSize != 0 || address >= extendedFlashSize)
                return stall;

            // Setting the address commits the sector buffer there.
            s.extendedFlash[address] = juce::MemoryBlock (s.sectorBuffer.data(), sectorSize);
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

    // Handled before the slot is looked up, so the address can be set even while slot 0 is empty.
    // Any 24-bit value is taken here; the range is checked when flash data is transferred.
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

    // An empty slot stalls on reset, registers and flash alike.
    if (slot.code == 0)
        return stall;

    switch (function)
    {
        case moduleReset:
            if (! isSet || channel != 0 || length != 1 || data[0] != 0)
                return stall;

            // Registers and flash survive a reset, except that a TDM module's loader starts over.
            ++slot.resets;
            changed = true;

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
                    // The write stands on the left of the || for a reason: with changed first, a
                    // flag already set would skip the call and lose the write.
                    changed = SimulatedComboModule::write (slot.registers, channel, (juce::uint16) (data[0] | (data[1] << 8))) || changed;
                    return 2;
                }

                // Reading can latch the module's over-current flag in the store. The copy is
                // compared afterwards so that such a read is saved like a write.
                const auto before = slot.registers;
                const auto seconds = s.meterTime.value_or (now);
                const auto value = SimulatedComboModule::read (slot.registers, channel, seconds);
                changed = changed || slot.registers != before;
                const juce::uint8 bytes[] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
                return reply.bytes (bytes, 2);
            }

            if (isGet)
            {
                auto found = slot.registers.find (channel);
                auto value = found != slot.registers.end() ? found->second : (juce::uint16) 0;

                // The TDM model answers in place of the plain lookup above. A read of the loader
                // state also moves the loader one step on and then sets changed.
                if (SimulatedTDMModule::isTdmModule (slot.code))
                    value = SimulatedTDMModule::read (slot.registers, (juce::uint8) channel, changed);

                // Low byte first: a register of 0x0228 is sent as 28 02.
                const juce::uint8 bytes[] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
                return reply.bytes (bytes, 2);
            }

            const auto value = (juce::uint16) (data[0] | (data[1] << 8));
            auto found = slot.registers.find (channel);
            // A register written for the first time counts as a change even when the value is 0,
            // since it adds an entry to the store and so to the unit file.
            changed = changed || found == slot.registers.end() || found->second != value;
            slot.registers[channel] = value;
            return 2;
        }

        case moduleFlashData:
        {
            const auto address = s.moduleFlashAddressRegister;

            // The channel byte carries the number of bytes, 1 to 32, and must agree with the
            // length. The address has at most 24 bits, so the sum cannot wrap, and a transfer that
            // would run past 0x40000 stalls as a whole with nothing written.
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

            // Whole sectors from the address on are removed, as an absent sector already reads as
            // 0xff. For address 0x1800 the sectors from 0x2000 go, and the sector at 0x1000 keeps
            // its first 0x800 bytes.
            for (auto it = slot.flash.begin(); it != slot.flash.end();)
            {
                if (it->first >= from)
                {
                    it = slot.flash.erase (it);
                    continue;
                }

                // Only the sector that contains the address has bytes to clear. For earlier
                // sectors the start already lies past their end, so the loop does not run.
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

//==============================================================================
// Accessors of one field: of the unit, of an input, of an output or of a slot. A
// channel or slot that does not exist reads as zero and is not written.
template <typename Member>
auto SimulatedUnit::getField (Member member) const
{
    // Returns a copy made under the locks, so the value stays good after they are released.
    return read ([member] (const State& s)
                 { return s.*member; });
}

template <typename Member, typename Value>
void SimulatedUnit::setField (Member member, Value value)
{
    // Goes through modify(), so even a one-field setter syncs with the file, saves it and tells
    // the listeners when the identity changed.
    modify ([member, value] (State& s)
            { s.*member = value; });
}

template <typename Member>
auto SimulatedUnit::getChannelField (int channel, Member member) const
{
    return read ([=] (const State& s)
                 {
                     // The cast is there because channelField() takes a State it could write to;
                     // the field is only read. A channel that does not exist gives a
                     // value-initialised result, so its output limit reads 0 and not
                     // defaultOutputLimit.
                     auto* field = State::channelField (const_cast<State&> (s), channel, member);
                     return field != nullptr ? *field : std::decay_t<decltype (*field)>(); });
}

template <typename Member, typename Value>
void SimulatedUnit::setChannelField (int channel, Member member, Value value)
{
    modify ([=] (State& s)
            {
                if (auto* field = State::channelField (s, channel, member))
                    *field = value; });
}

template <typename Member>
auto SimulatedUnit::getSlotField (int slot, Member member) const
{
    return read ([=] (const State& s)
                 { return juce::isPositiveAndBelow (slot, numSlots) ? s.slots[(size_t) slot].*member
                                                                    : std::decay_t<decltype (s.slots[0].*member)>(); });
}

SimulatedUnit::Identity SimulatedUnit::getIdentity() const
{
    return read ([] (const State& s)
                 { return s.getIdentity(); });
}

juce::uint16 SimulatedUnit::getProductId() const { return getField (&State::productId); }
void SimulatedUnit::setProductId (juce::uint16 id) { setField (&State::productId, id); }
juce::uint16 SimulatedUnit::getFirmwareVersion() const { return getField (&State::firmwareVersion); }
void SimulatedUnit::setFirmwareVersion (juce::uint16 version) { setField (&State::firmwareVersion, version); }
juce::uint16 SimulatedUnit::getFactoryFirmwareVersion() const { return getField (&State::factoryFirmwareVersion); }
void SimulatedUnit::setFactoryFirmwareVersion (juce::uint16 version) { setField (&State::factoryFirmwareVersion, version); }
// Not kept in the unit file, though it survives a reload. With no value set, the restart looks for
// the built-in image's marker instead.
void SimulatedUnit::setUpgradeFirmwareVersion (std::optional<juce::uint16> version) { setField (&State::upgradeFirmwareVersion, version); }

juce::MemoryBlock SimulatedUnit::getLastFirmwareDownload() const
{
    // Gives the last image that was closed; blocks of a download still under way do not show here.
    // The block is empty when none was closed yet.
    return read ([] (const State& s)
                 { return juce::MemoryBlock (s.lastDownload.data(), s.lastDownload.size()); });
}

juce::uint8 SimulatedUnit::getNumConfigurations() const { return getField (&State::numConfigurations); }
void SimulatedUnit::setNumConfigurations (juce::uint8 count) { setField (&State::numConfigurations, count); }
juce::uint32 SimulatedUnit::getLocationId() const { return getField (&State::locationId); }
void SimulatedUnit::setLocationId (juce::uint32 id)
{
    // From here on the id is written to the unit file and no longer follows the file name.
    modify ([id] (State& s)
            {
                s.locationId = id;
                s.locationIdExplicit = true; });
}

juce::Array<juce::uint8> SimulatedUnit::getInterfaceClasses() const
{
    return read ([] (const State& s)
                 { return s.getInterfaceClasses(); });
}

SimulatedUnit::HostAccess SimulatedUnit::getHostAccess() const { return getField (&State::hostAccess); }
void SimulatedUnit::setHostAccess (HostAccess access) { setField (&State::hostAccess, access); }

void SimulatedUnit::setInterfaceClasses (std::optional<juce::Array<juce::uint8>> classes)
{
    setField (&State::interfaceClasses, classes);
}

//==============================================================================
juce::uint8 SimulatedUnit::getModuleCode (int slot) const { return getSlotField (slot, &State::Slot::code); }
juce::uint8 SimulatedUnit::getActualModuleType (int slot) const { return getSlotField (slot, &State::Slot::actualType); }

void SimulatedUnit::setModule (int slot, juce::uint8 code, std::optional<juce::uint8> actualType)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    // Both codes are cut to four bits, because the module type controls pack two of them into one
    // byte: 0x17 is fitted as 7. Fitting resets the slot's registers, flash and channel settings.
    modify ([=] (State& s)
            { s.fit (slot, (juce::uint8) (code & 0x0f), (juce::uint8) (actualType.value_or (code) & 0x0f)); });
}

int SimulatedUnit::getNumInputsForCode (juce::uint8 code) noexcept
{
    // fit() sizes the slot's channel lists from this, so it also decides which channel numbers
    // exist and how long the meter answers are. A code not listed has no channels, but its slot
    // still answers module requests unless the code is 0.
    switch (code)
    {
        case 1:
        case 2:
        case 4:
        case 7:
        case 9:
            return 4;
        case 3:
        case 5:
        case 6:
        case 11:
            return 10;
        default:
            return 0;
    }
}

int SimulatedUnit::getNumOutputsForCode (juce::uint8 code) noexcept
{
    // Lists the same codes as getNumInputsForCode(); a new module type has to be added to both, or
    // it would come up with channels in one direction only.
    switch (code)
    {
        case 1:
        case 2:
        case 4:
        case 7:
        case 9:
            return 2;
        case 3:
        case 5:
        case 6:
        case 11:
            return 10;
        default:
            return 0;
    }
}

int SimulatedUnit::getNumInputs() const
{
    return read ([] (const State& s)
                 { return s.numInputs(); });
}

int SimulatedUnit::getNumOutputs() const
{
    return read ([] (const State& s)
                 { return s.numOutputs(); });
}

juce::uint8 SimulatedUnit::getModuleStatus() const
{
    return read ([] (const State& s)
                 { return s.getModuleStatus(); });
}

void SimulatedUnit::setModuleStatus (std::optional<juce::uint8> status) { setField (&State::moduleStatus, status); }

//==============================================================================
juce::uint8 SimulatedUnit::getMicGain (int input) const { return getChannelField (input, &State::Input::micGain); }
void SimulatedUnit::setMicGain (int input, juce::uint8 gain) { setChannelField (input, &State::Input::micGain, gain); }
juce::uint8 SimulatedUnit::getConstantCurrent (int input) const { return getChannelField (input, &State::Input::constantCurrent); }
void SimulatedUnit::setConstantCurrent (int input, juce::uint8 on) { setChannelField (input, &State::Input::constantCurrent, on); }
juce::uint8 SimulatedUnit::getAmpGain (int output) const { return getChannelField (output, &State::Output::ampGain); }
void SimulatedUnit::setAmpGain (int output, juce::uint8 gain) { setChannelField (output, &State::Output::ampGain, gain); }
juce::int32 SimulatedUnit::getOutputLimit (int output) const { return getChannelField (output, &State::Output::limit); }
void SimulatedUnit::setOutputLimit (int output, juce::int32 raw) { setChannelField (output, &State::Output::limit, raw); }
juce::uint8 SimulatedUnit::getHeadphoneMonitor (int slot) const { return getSlotField (slot, &State::Slot::headphoneMonitor); }

void SimulatedUnit::setHeadphoneMonitor (int slot, juce::uint8 select)
{
    modify ([=] (State& s)
            {
                if (juce::isPositiveAndBelow (slot, numSlots))
                    s.slots[(size_t) slot].headphoneMonitor = select; });
}

juce::uint8 SimulatedUnit::getClockSource() const { return getField (&State::clockSource); }
void SimulatedUnit::setClockSource (juce::uint8 source) { setField (&State::clockSource, source); }
juce::uint8 SimulatedUnit::getLockStatus() const { return getField (&State::lockStatus); }
void SimulatedUnit::setLockStatus (juce::uint8 locked) { setField (&State::lockStatus, locked); }
int SimulatedUnit::getLatency() const { return getField (&State::latencyMs); }

int SimulatedUnit::getLastReadLatency() const
{
    // Skips the sync and the file lock, so it never waits for another process. The value is the
    // one from the last read of the file and may lag behind it.
    const juce::ScopedLock sl (lock);
    return state->latencyMs;
}

// Limited to the range fromXml() accepts; a value outside it would be saved and then make the file
// unreadable at the next load.
void SimulatedUnit::setLatency (int milliseconds) { setField (&State::latencyMs, juce::jlimit (0, maxLatencyMs, milliseconds)); }

//==============================================================================
juce::MemoryBlock SimulatedUnit::getCalibrationBlock() const
{
    return read ([] (const State& s)
                 { return juce::MemoryBlock (s.calibration.data(), s.calibration.size()); });
}

void SimulatedUnit::setCalibrationBlock (const juce::MemoryBlock& block)
{
    modify ([&block] (State& s)
            {
                // Cleared first, so a shorter block leaves zeros behind it and nothing of the old
                // content; a longer block is cut.
                s.calibration.fill (0);
                block.copyTo (s.calibration.data(), 0, juce::jmin (block.getSize(), s.calibration.size())); });
}

void SimulatedUnit::setCustomName (const juce::String& name)
{
    modify ([&name] (State& s)
            { s.writeCustomName (name); });
}

juce::String SimulatedUnit::getCustomName() const
{
    return read ([] (const State& s)
                 {
                     // The name takes up to 16 bytes from byte 4 on and ends at the first zero. A
                     // name that fills the field has no terminator, so the search stops at byte
                     // 20.
                     auto begin = reinterpret_cast<const char*> (s.calibration.data() + 4);
                     auto end = std::find (begin, begin + 16, 0);
                     return juce::String::fromUTF8 (begin, (int) (end - begin)); });
}

//==============================================================================
void SimulatedUnit::setTeds (int input, std::optional<juce::MemoryBlock> block)
{
    // Brings the block to the one size that the TEDS control and the unit file accept, padding
    // with zeros or cutting. Passing no block takes the data sheet away, and the host then reads
    // 0xff.
    if (block.has_value())
        block->setSize (tedsSize, true);

    modify ([&] (State& s)
            { if (auto* in = s.input (input)) in->teds = block; });
}

std::optional<juce::MemoryBlock> SimulatedUnit::getTeds (int input) const
{
    // An input that does not exist and one without a data sheet both give no value.
    return read ([input] (const State& s) -> std::optional<juce::MemoryBlock>
                 { auto* in = s.input (input); return in != nullptr ? in->teds : std::nullopt; });
}

juce::MemoryBlock SimulatedUnit::makeMicrophoneTeds (juce::uint32 serialNumber)
{
    // The fields have no separators, so each width and the order must stay exactly as they are:
    // one wrong width shifts everything after it. All fields together take 172 bits. The serial
    // number keeps its low 24 bits.
    BitWriter w;

    // Basic TEDS: manufacturer, model, version letter (Chr5 "B"), version number, serial.
    w.write (43, 14);
    w.write (4189, 15);
    w.write (2, 5);
    w.write (1, 6);
    w.write (serialNumber, 24);

    // Selector 0 and template 27, microphone with built-in preamplifier.
    w.write (0, 2);
    w.write (27, 8);

    w.write (0, 1);                                               // one sensitivity
    // A step is a factor of 1.0002, and 0.05 / 0.00001 = 5000 gives ln (5000) / ln (1.0002), about
    // 42590, which fits the 16 bits.
    w.write ((juce::uint32) rawForLog (0.05, 0.00001, 0.01), 16); // 50 mV/Pa
    w.write ((juce::uint32) rawForLog (251.0, 0.35, 1.75), 8);    // reference frequency
    w.write (0, 2);                                               // prepolarized
    w.write (0, 1);                                               // no test gain
    w.write (0, 2);                                               // free field
    w.write (1, 2);                                               // 1/2 inch
    w.write (20, 8);                                              // equivalent volume 20 mm^3
    w.write (0, 1);                                               // no transfer function
    w.write (0, 1);                                               // positive polarity
    w.write (10287, 16);                                          // calibrated on 2 March 2026
    // Five bits a letter, counted from A = 1, with the first letter in the lowest bits: 22 + 18 *
    // 32 + 14 * 1024 = 14934.
    w.write (22u | (18u << 5) | (14u << 10), 15);                 // initials "VRN"
    w.write (365, 12);                                            // calibration period in days
    w.write (0, 11);                                              // measurement location

    // Selector 3 ends the data sheet; the rest of the memory reads as zeros.
    w.write (3, 2);
    return w.block;
}

//==============================================================================
void SimulatedUnit::setMeterLevel (bool output, int channel, std::optional<double> level)
{
    // Meter pins are not part of the unit file, so this takes the unit's lock alone: nothing is
    // synced, saved or reported to the listeners.
    const juce::ScopedLock sl (lock);

    if (level.has_value())
        state->pinnedLevels[{ output, channel }] = *level;
    else
        state->pinnedLevels.erase ({ output, channel });
}

void SimulatedUnit::setMeterTime (std::optional<double> seconds)
{
    const juce::ScopedLock sl (lock);
    // Stops the clock for the combination module's readings as well as for the meters, which makes
    // both repeatable. Passing no value lets them follow real time again.
    state->meterTime = seconds;
}

double SimulatedUnit::getMeterLevel (bool output, int channel) const
{
    const juce::ScopedLock sl (lock);
    return state->meterLevel (output, channel, juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime);
}

//==============================================================================
juce::uint16 SimulatedUnit::getModuleRegister (int slot, juce::uint8 address) const
{
    // Reads the store as it is. Unlike a register request from the host, it neither moves a TDM
    // loader on nor derives a combination module's readings, so a test can look without disturbing
    // the module.
    return read ([=] (const State& s)
                 {
                     if (! juce::isPositiveAndBelow (slot, numSlots))
                         return (juce::uint16) 0;

                     auto& regs = s.slots[(size_t) slot].registers;
                     auto found = regs.find (address);
                     return found != regs.end() ? found->second : (juce::uint16) 0; });
}

void SimulatedUnit::setModuleRegister (int slot, juce::uint8 address, juce::uint16 value)
{
    // Puts the value straight into the store, past the combination module's rules for host writes,
    // so a test can also set registers that the host cannot. A slot that does not exist is
    // ignored.
    modify ([=] (State& s)
            { if (juce::isPositiveAndBelow (slot, numSlots)) s.slots[(size_t) slot].registers[address] = value; });
}

int SimulatedUnit::getModuleResetCount (int slot) const
{
    return getSlotField (slot, &State::Slot::resets);
}

juce::MemoryBlock SimulatedUnit::readModuleFlash (int slot, juce::uint32 address, size_t size) const
{
    // Has no upper limit on the address: sectors never written, addresses past the end of the
    // flash and slots that do not exist all read as 0xff.
    return read ([=] (const State& s)
                 {
                     juce::MemoryBlock out (size);

                     for (size_t i = 0; i < size; ++i)
                         out[i] = (char) (juce::isPositiveAndBelow (slot, numSlots) ? State::readFlash (s.slots[(size_t) slot].flash, address + (juce::uint32) i) : 0xff);

                     return out; });
}

juce::MemoryBlock SimulatedUnit::readExtendedFlash (juce::uint32 address, size_t size) const
{
    return read ([=] (const State& s)
                 {
                     juce::MemoryBlock out (size);

                     for (size_t i = 0; i < size; ++i)
                         out[i] = (char) State::readFlash (s.extendedFlash, address + (juce::uint32) i);

                     return out; });
}

//==============================================================================
void SimulatedUnit::addListener (Listener* l) { listeners.add (l); }
void SimulatedUnit::removeListener (Listener* l) { listeners.remove (l); }
