// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <memory>
#include <optional>

/**
    A model of the unit's firmware and of its state: it answers the control requests
    that reach the unit's default pipe, as the firmware would, whatever carries them
    (the simulated bus, or the usbfs emulation of the libusb tests).

    Every request is checked against the unit's table of controls: an unknown
    selector, a wrong length or direction, a control below its firmware gate, a
    channel beyond the fitted modules or a module request to an empty slot is
    refused with a stall, so that a wrong request fails a test instead of passing.

    A unit may be backed by a unit file (XML). It then reloads the file before each
    request when someone else changed it, and writes every change back atomically
    under a file lock, so that several processes share one simulated unit.

    All members are thread-safe.
*/
class SimulatedUnit : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SimulatedUnit>;

    //==============================================================================
    /** The eight bytes of a control request's setup stage. */
    struct Setup
    {
        juce::uint8 requestType = 0;
        juce::uint8 request = 0;
        juce::uint16 value = 0;
        juce::uint16 index = 0;
        juce::uint16 length = 0;

        bool isDeviceToHost() const noexcept { return (requestType & 0x80) != 0; }
        juce::uint8 getSelector() const noexcept { return (juce::uint8) (value >> 8); }
        juce::uint8 getChannel() const noexcept { return (juce::uint8) (value & 0xff); }
        juce::uint8 getEntity() const noexcept { return (juce::uint8) (index >> 8); }
    };

    /** The stall, as the seam reports it (UsbDevice::errorPipe). */
    static constexpr int stall = -9;

    /** Entities of the unit's two extension units. */
    static constexpr juce::uint8 controlEntity = 0xa1;
    static constexpr juce::uint8 moduleEntity = 0xa4;

    static constexpr int numSlots = 2;
    static constexpr int tedsSize = 128;
    static constexpr int calibrationBlockSize = 32;

    //==============================================================================
    /** A unit with no module, firmware 0x4830, in its normal mode (two configurations),
        at a location id no other unit of the process has been given by default, not
        backed by a file. */
    SimulatedUnit();

    ~SimulatedUnit() override;

    /** Reads a unit description (the unit-file XML). Returns null and sets error when
        the text is not a valid description. */
    static Ptr fromXml (const juce::String& xmlText, juce::String& error);

    /** Opens a unit file: the unit takes its state from it and writes every change back
        to it. A file without a location id gets one derived from its name. Returns null
        and sets error when the file cannot be read or is not a valid description. */
    static Ptr openFile (const juce::File& file, juce::String& error);

    /** The location id a unit file without one gets: derived from the file name only,
        so it stays the same across runs and machines. */
    static juce::uint32 locationIdForFileName (const juce::String& fileName);

    /** The unit's state as unit-file XML. */
    juce::String toXml() const;

    /** Writes the state into a unit file (atomically) and backs the unit by it from now
        on. Returns false when the file cannot be written. */
    bool saveAs (const juce::File& file);

    /** The backing file, or none. */
    juce::File getFile() const;

    //==============================================================================
    /** Answers one control request. For a host-to-device request data holds the
        setup's length bytes of the data stage; for a device-to-host request the reply
        goes into data (room for length bytes). Returns the number of bytes of the
        data stage, or SimulatedUnit::stall when the firmware refuses the request.
        Nothing changes on a refused request. */
    int handleRequest (const Setup& setup, juce::uint8* data);

    //==============================================================================
    /** How the host may reach the unit: as normal, not at all (the user may not open
        its device node), or not its audio control interface (a kernel driver holds it,
        so every request to the extension units fails as busy). Unit-file attribute
        "hostAccess": "normal", "noPermission" or "kernelDriver". */
    enum class HostAccess
    {
        normal,
        noPermission,
        kernelDriver
    };

    /** What the unit reports on enumeration; a change takes effect for the host only
        after the unit re-enumerates (see Listener). */
    struct Identity
    {
        juce::uint16 productId = 0;
        juce::uint16 firmwareVersion = 0;
        juce::uint8 numConfigurations = 0;
        juce::uint32 locationId = 0;
        juce::Array<juce::uint8> interfaceClasses;
        HostAccess hostAccess = HostAccess::normal;

        bool operator== (const Identity& other) const;
        bool operator!= (const Identity& other) const { return ! operator== (other); }
    };

    Identity getIdentity() const;

    juce::uint16 getProductId() const;
    void setProductId (juce::uint16 productId);

    juce::uint16 getFirmwareVersion() const;
    void setFirmwareVersion (juce::uint16 version);

    /** The firmware-upgrade exchange: a revert followed by a restart brings up the
        factory firmware; a restart after a complete download brings up the version set
        here (none: the version stays, since the image's version is the file name's,
        which the unit never sees). The last complete download is kept for tests. */
    juce::uint16 getFactoryFirmwareVersion() const;
    void setFactoryFirmwareVersion (juce::uint16 version);
    void setUpgradeFirmwareVersion (std::optional<juce::uint16> version);
    juce::MemoryBlock getLastFirmwareDownload() const;

    /** 1 in firmware-upgrade mode, 2 otherwise. */
    juce::uint8 getNumConfigurations() const;
    void setNumConfigurations (juce::uint8 count);
    bool isInFirmwareUpgradeMode() const { return getNumConfigurations() == 1; }

    juce::uint32 getLocationId() const;
    void setLocationId (juce::uint32 locationId);

    /** Interface classes of the active configuration: audio control, two audio
        streaming interfaces and the firmware-upgrade interface (0xfe) normally; only
        the firmware-upgrade interface in firmware-upgrade mode. Set to override. */
    juce::Array<juce::uint8> getInterfaceClasses() const;
    void setInterfaceClasses (std::optional<juce::Array<juce::uint8>> classes);

    HostAccess getHostAccess() const;
    void setHostAccess (HostAccess access);

    //==============================================================================
    /** The module type code the firmware reports for a slot ("module types" nibble) and
        the version-specific code ("actual module types" nibble). */
    juce::uint8 getModuleCode (int slot) const;
    juce::uint8 getActualModuleType (int slot) const;

    /** Fits a module: code is the module type nibble (0 for an empty slot); the actual
        type defaults to the code. The slot starts afresh, as a new module would: its
        channels' controls at their defaults, its registers and flash those of a new
        module. The other slot keeps its settings. */
    void setModule (int slot, juce::uint8 code, std::optional<juce::uint8> actualType = {});

    /** The channels the firmware gives a module code: 4 inputs and 2 outputs for the
        A, S, L, C and H modules, 10 and 10 for M and T, none otherwise. */
    static int getNumInputsForCode (juce::uint8 code) noexcept;
    static int getNumOutputsForCode (juce::uint8 code) noexcept;

    int getNumInputs() const;
    int getNumOutputs() const;

    /** The "module status" byte of firmware below 0x70: bit 1 set when slot 0 is empty,
        bit 0 when slot 1 is; set a value to override. */
    juce::uint8 getModuleStatus() const;
    void setModuleStatus (std::optional<juce::uint8> status);

    //==============================================================================
    /** Control values, by the unit's global channel numbers. Out-of-range channels read
        0 and are not written. */
    juce::uint8 getMicGain (int input) const;
    void setMicGain (int input, juce::uint8 gain);
    juce::uint8 getConstantCurrent (int input) const;
    void setConstantCurrent (int input, juce::uint8 on);
    juce::uint8 getAmpGain (int output) const;
    void setAmpGain (int output, juce::uint8 gain);
    juce::int32 getOutputLimit (int output) const;
    void setOutputLimit (int output, juce::int32 raw);
    juce::uint8 getHeadphoneMonitor (int slot) const;
    void setHeadphoneMonitor (int slot, juce::uint8 select);
    juce::uint8 getClockSource() const;
    void setClockSource (juce::uint8 source);
    juce::uint8 getLockStatus() const;
    void setLockStatus (juce::uint8 locked);

    /** How long every transfer to the unit takes, in milliseconds (the unit file's
        "latency"): a slow or wedged unit, for every process sharing it. */
    int getLatency() const;
    void setLatency (int milliseconds);

    /** The latency as the unit last read its file, without reading it again: a
        transfer waits by it before its request, whose own reload then brings a
        change in for the next transfer, so a request reads the file once. */
    int getLastReadLatency() const;
    static constexpr int maxLatencyMs = 60000;

    /** The output level limit a fresh output starts with: the output's full scale. */
    static constexpr juce::int32 defaultOutputLimit = 0x7fffff;

    //==============================================================================
    /** The 32-byte calibration flash block, as stored. */
    juce::MemoryBlock getCalibrationBlock() const;
    void setCalibrationBlock (const juce::MemoryBlock& block);

    /** Writes a name into the block the way the host does (UTF-8, at most 15 bytes of
        whole characters, zero padded) and seals it with its checksum. */
    void setCustomName (const juce::String& name);

    /** The name in the block (bytes 4-19, up to the first zero), whether or not the
        checksum holds. */
    juce::String getCustomName() const;

    //==============================================================================
    /** The data sheet of a microphone input; an input without one reads 128 bytes of
        0xff, as an input with no TEDS memory does. */
    void setTeds (int input, std::optional<juce::MemoryBlock> block);
    std::optional<juce::MemoryBlock> getTeds (int input) const;

    /** A plausible 128-byte data sheet: Basic TEDS and one template-27 (microphone with
        built-in preamplifier) block, 50 mV/Pa at 251 Hz. */
    static juce::MemoryBlock makeMicrophoneTeds (juce::uint32 serialNumber = 123456);

    //==============================================================================
    /** Meters move by themselves: a slow, deterministic level per channel (a fraction of
        full scale) that a test may pin. */
    void setMeterLevel (bool output, int channel, std::optional<double> level);

    /** Pins the meters' clock (seconds), so readings stop moving; none lets them run. */
    void setMeterTime (std::optional<double> seconds);

    /** The level the meters of a channel show now, as a fraction of full scale. */
    double getMeterLevel (bool output, int channel) const;

    //==============================================================================
    /** Module registers: plain 16-bit stores per slot and address. */
    juce::uint16 getModuleRegister (int slot, juce::uint8 address) const;
    void setModuleRegister (int slot, juce::uint8 address, juce::uint16 value);

    /** How often a slot's module was reset. */
    int getModuleResetCount (int slot) const;

    /** Module flash and the unit's extended flash as the module-flash and extended-flash
        requests leave them (erased bytes read 0xff). */
    juce::MemoryBlock readModuleFlash (int slot, juce::uint32 address, size_t size) const;
    juce::MemoryBlock readExtendedFlash (juce::uint32 address, size_t size) const;

    //==============================================================================
    /** Told when something the host only learns on enumeration changed (firmware
        version, configurations, location id, product, interfaces). */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void simulatedUnitIdentityChanged (SimulatedUnit&) = 0;
    };

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

private:
    //==============================================================================
    struct State;
    class FileBacking;

    template <typename Fn>
    auto read (Fn&& fn) const;

    template <typename Fn>
    void modify (Fn&& fn);

    template <typename Member>
    auto getField (Member) const;
    template <typename Member, typename Value>
    void setField (Member, Value);
    template <typename Member>
    auto getChannelField (int channel, Member) const;
    template <typename Member, typename Value>
    void setChannelField (int channel, Member, Value);
    template <typename Member>
    auto getSlotField (int slot, Member) const;

    int answer (State&, const Setup&, juce::uint8* data, bool& changed) const;
    void notifyIfIdentityChanged (const Identity& before, const Identity& after);

    juce::CriticalSection lock;
    std::unique_ptr<State> state;
    std::unique_ptr<FileBacking> file;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    const double startTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedUnit)
};
