// SPDX-License-Identifier: GPL-3.0-or-later
#include "VornTyxInterface.h"

#include "device/ControlSelectors.h"
#include "device/codecs/OutputLimitCodec.h"
#include "library/TyxInterface.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Implements the library's C entry points on top of one process-wide TyxInterface, which exists
// from TYX_initialize until TYX_shutdown or process exit. Calls that need it fetch it through
// library(), so a unit plugged in or pulled out since the previous call is noticed before the
// arguments are judged. Shared helpers then run the checks in a fixed order, which decides the
// code a client gets when several things are wrong at once. Channel controls end in a request to
// the current unit, whose error text passes through keepError; module parameters go to the object
// in moduleAPIs at the given index.
std::unique_ptr<TyxInterface> tyx;

// Ending the process or unloading the library destroys the object like TYX_shutdown.
// The handler is registered after the first object was built, so that it runs before
// the framework's own statics made on the way (its leak counters among them) are gone.
void destroyAtExit() { tyx.reset(); }

void registerDestructionAtExit()
{
    // The local static makes the registration happen once, however often TYX_initialize is called.
    // Handlers run in reverse order of registration, which is why this must not move ahead of
    // building the first object.
    static const bool registered = std::atexit (destroyAtExit) == 0;
    juce::ignoreUnused (registered);
}

const char* const outputLimitNotSupported = "Output level limit not supported";

/** The library object with hot plug taken in, or null when not initialised. There is
    no run loop to deliver USB events, so every call looks at them first (calls from
    several threads take turns inside poll()). */
TyxInterface* library()
{
    // Without an object there is nothing to poll, and the caller turns the null into
    // TYX_NOT_INITIALIZED.
    if (tyx != nullptr)
        tyx->poll();

    return tyx.get();
}

// Keeps only the low eight bits, so 257 would address channel 1 and -1 channel 255. The range
// checks therefore have to run on the full int before a request is built.
juce::uint8 channelByte (int channel) { return (juce::uint8) (channel & 0xFF); }

// Names the request for the error text, for example "MIC gain 3". It uses the same reduced channel
// number that goes to the unit.
juce::String label (const char* what, int channel) { return what + juce::String (channelByte (channel)); }

/** One byte of a channel control into *value (preset to 0); the text goes to lastError. */
int getByte (TyxInterface& lib, TyxXUInterface& unit, juce::uint8 selector, const char* what, int channel, int* value)
{
    juce::uint8 byte = 0;
    const auto error = unit.getRequest (TyxXUInterface::controlUnitId, selector, channelByte (channel), &byte, 1, label (what, channel));

    // On failure *value keeps the caller's preset, because the byte is copied only after keepError
    // has accepted the result.
    if (lib.keepError (error) != TYX_OK)
        return TYX_REQUEST_FAILED;

    *value = byte;
    return TYX_OK;
}

int setByte (TyxInterface& lib, TyxXUInterface& unit, juce::uint8 selector, const char* what, int channel, juce::uint8 value)
{
    // keepError's own result is the answer here, whereas getByte replaces a failure with
    // TYX_REQUEST_FAILED.
    return lib.keepError (unit.setRequest (TyxXUInterface::controlUnitId, selector, channelByte (channel), &value, 1, label (what, channel)));
}

/** The get of a microphone input's byte control: the pointer, unit and input checks in
    their order, then the request. */
int getMicrophoneControl (int channel, int* value, juce::uint8 selector, const char* what)
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    // A null pointer shares the code of a bad channel and is reported even when no unit is
    // connected.
    if (value == nullptr)
        return TYX_INVALID_INPUT_CHANNEL;

    auto unit = lib->getCurrentDevice();

    if (unit == nullptr)
        return TYX_NO_UNIT;

    // *value is preset only after this check, so a refused channel or a missing unit leaves the
    // caller's variable untouched. The output getters differ: they write 0 even without a unit.
    if (! TyxInterface::isMicrophoneInput (*unit, channel))
        return TYX_INVALID_INPUT_CHANNEL;

    *value = 0;
    return getByte (*lib, *unit, selector, what, channel, value);
}

/** The set: the input is checked only when a unit is current, the value before the unit. */
int setMicrophoneControl (int channel, juce::uint8 selector, const char* what, juce::uint8 value, bool valueIsValid)
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    auto unit = lib->getCurrentDevice();

    // With a unit, a bad channel wins over a bad value. Without one the channel cannot be judged,
    // so an input gain of 5 gives TYX_INVALID_VALUE and a gain of 10 gives TYX_NO_UNIT.
    if (unit != nullptr && ! TyxInterface::isMicrophoneInput (*unit, channel))
        return TYX_INVALID_INPUT_CHANNEL;

    if (! valueIsValid)
        return TYX_INVALID_VALUE;

    if (unit == nullptr)
        return TYX_NO_UNIT;

    return setByte (*lib, *unit, selector, what, channel, value);
}

/** A has-query: 1 not initialised, 6 without a unit, else whether the unit's channel passes. */
int hasChannelControl (int channel, bool (*passes) (const TyxXUInterface&, int))
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    auto unit = lib->getCurrentDevice();

    if (unit == nullptr)
        return TYX_NO_UNIT;

    // passes receives the channel as the caller gave it, not reduced to a byte, so 256 is not
    // mistaken for channel 0.
    return passes (*unit, channel) ? 1 : 0;
}

int hasMicrophoneInput (int channel) { return hasChannelControl (channel, TyxInterface::isMicrophoneInput); }
int hasLevelOutput (int channel) { return hasChannelControl (channel, TyxInterface::isLevelOutput); }

/** The checks the output functions share, in their order: not initialised; no such
    control on a current unit's output, or no pointer to the result (the getters preset
    it next); no unit. TYX_OK when the call may go on with lib and unit. */
template <typename Preset>
int checkLevelOutput (int channel, bool pointerIsValid, Preset&& preset, TyxInterface*& lib, TyxXUInterface::Ptr& unit)
{
    lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    unit = lib->getCurrentDevice();

    // The unit may still be null here, so it is tested before isLevelOutput looks at it. A null
    // result pointer has to end the call at this point, because preset writes through that
    // pointer.
    if (! pointerIsValid || (unit != nullptr && ! TyxInterface::isLevelOutput (*unit, channel)))
        return TYX_INVALID_OUTPUT_CHANNEL;

    // Runs before the unit is tested, so a getter called without a unit leaves 0 in the result and
    // returns TYX_NO_UNIT.
    preset();
    return unit != nullptr ? TYX_OK : TYX_NO_UNIT;
}

int hasModuleOfType (int slot, bool (*matches) (juce::uint8 type))
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    auto unit = lib->getCurrentDevice();

    // A missing unit and a slot outside the module list both count as "no such module" and give 0,
    // unlike the channel queries, which answer TYX_NO_UNIT. The null test must stay first, as the
    // slot test reads the unit's list.
    if (unit == nullptr || slot < 0 || slot >= unit->modules.size())
        return 0;

    return matches (unit->modules[slot]->getType()) ? 1 : 0;
}

int countChannels (bool inputs)
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    auto unit = lib->getCurrentDevice();
    int count = 0;

    // Sums over all modules of the unit: two modules with 2 and 4 inputs give 6. Without a unit
    // the count stays 0.
    if (unit != nullptr)
        for (const auto* module : unit->modules)
            count += inputs ? module->numInputs : module->numOutputs;

    return count;
}

/** Calls the module-parameter object of an index, or gives the result without one. */
template <typename Call>
int withModuleAPI (int module, Call call)
{
    auto* lib = library();

    if (lib == nullptr)
        return TYX_NOT_INITIALIZED;

    if (! juce::isPositiveAndBelow (module, lib->moduleAPIs.size()))
        return TYX_INVALID_MODULE;

    auto& api = *lib->moduleAPIs.getUnchecked (module);

    // The objects stay with the unit they were made for; a caller told only 7 would
    // never learn that a new TYX_initialize reaches the unit plugged in again.
    if (api.getUnit().hasLeft())
        return lib->keepError ("The unit of module " + juce::String (module) + " was unplugged; TYX_initialize makes the module functions reach the connected unit");

    return call (api);
}
} // namespace

//==============================================================================
extern "C"
{
    void TYX_initialize()
    {
        // The new object is in place before the old one goes, as a client may rely on.
        auto previous = std::move (tyx);
        // If the constructor throws, tyx stays null and previous is destroyed on the way out, so
        // later calls find the library not initialised.
        tyx = std::make_unique<TyxInterface>();
        previous.reset();
        registerDestructionAtExit();
    }

    void TYX_shutdown()
    {
        // Harmless when nothing was initialised or when called twice. Calls that need the object
        // return TYX_NOT_INITIALIZED until the next TYX_initialize.
        tyx.reset();
    }

    void TYX_getLibraryVersion (char* buffer, size_t size)
    {
        // Needs no library object, so the version can be asked before TYX_initialize.
        TyxInterface::copyText (juce::String (TYX_VERSION_MAJOR) + "." + juce::String (TYX_VERSION_MINOR), buffer, size);
    }

    void TYX_getErrorString (char* buffer, size_t size)
    {
        // When the library is not initialised the buffer is left as it was, without even a
        // terminator written.
        if (auto* lib = library())
            TyxInterface::copyText (lib->getLastError(), buffer, size);
    }

    int TYX_isTYXConnected()
    {
        auto* lib = library();

        if (lib == nullptr)
            return TYX_NOT_INITIALIZED;

        return lib->getCurrentDevice() != nullptr ? 1 : 0;
    }

    int TYX_getNumInputChannels() { return countChannels (true); }
    int TYX_getNumOutputChannels() { return countChannels (false); }

    int TYX_hasComboModule (int slot)
    {
        return hasModuleOfType (slot, [] (juce::uint8 type)
                                { return type == ModuleType::cModule; });
    }

    int TYX_hasTModule (int slot)
    {
        // Both generations count as a T module; a client cannot tell V2 from V3 by this call.
        return hasModuleOfType (slot, [] (juce::uint8 type)
                                { return type == ModuleType::tModuleV2 || type == ModuleType::tModuleV3; });
    }

    //==============================================================================
    int TYX_hasInputGainControl (int channel) { return hasMicrophoneInput (channel); }
    int TYX_hasConstantCurrentControl (int channel) { return hasMicrophoneInput (channel); }
    int TYX_hasTEDS (int channel) { return hasMicrophoneInput (channel); }

    int TYX_getInputGain (int channel, int* gain)
    {
        return getMicrophoneControl (channel, gain, ControlSelector::micGain, "MIC gain ");
    }

    int TYX_setInputGain (int channel, int gain)
    {
        // The value is narrowed to a byte but judged as the full int: 257 would narrow to 1, yet
        // it is refused because it is none of 1, 10 and 100. The gain itself is sent, not an
        // index.
        return setMicrophoneControl (channel, ControlSelector::micGain, "MIC gain ", (juce::uint8) gain, gain == 1 || gain == 10 || gain == 100);
    }

    int TYX_getConstantCurrentState (int channel, int* state)
    {
        return getMicrophoneControl (channel, state, ControlSelector::constantCurrent, "CCP ");
    }

    int TYX_setConstantCurrentState (int channel, bool on)
    {
        return setMicrophoneControl (channel, ControlSelector::constantCurrent, "CCP ", on ? 1 : 0, true);
    }

    int TYX_getTEDSProperties (int channel, char* buffer, size_t size, size_t* required)
    {
        auto* lib = library();

        if (lib == nullptr)
            return TYX_NOT_INITIALIZED;

        // The channel is checked only when a unit is current. Without one the call goes on, and
        // getTEDSProperties determines the result.
        if (auto unit = lib->getCurrentDevice(); unit != nullptr && ! TyxInterface::isMicrophoneInput (*unit, channel))
            return TYX_INVALID_INPUT_CHANNEL;

        return lib->getTEDSProperties (channel, buffer, size, required);
    }

    //==============================================================================
    int TYX_hasOutputGainControl (int channel) { return hasLevelOutput (channel); }
    int TYX_hasOutputLimitControl (int channel) { return hasLevelOutput (channel); }

    int TYX_getOutputGain (int channel, int* gain)
    {
        TyxInterface* lib = nullptr;
        TyxXUInterface::Ptr unit;

        // The lambda may be built around a null pointer, because checkLevelOutput calls it only
        // after the pointer test has passed.
        const auto preset = [gain]
        { *gain = 0; };
        const auto checked = checkLevelOutput (channel, gain != nullptr, preset, lib, unit);

        if (checked != TYX_OK)
            return checked;

        return getByte (*lib, *unit, ControlSelector::ampGain, "AMP gain ", channel, gain);
    }

    int TYX_setOutputGain (int channel, int gain)
    {
        TyxInterface* lib = nullptr;
        TyxXUInterface::Ptr unit;

        const auto checked = checkLevelOutput (
            channel, true, [] {}, lib, unit);

        if (checked != TYX_OK)
            return checked;

        // Out-of-range gains are clamped rather than refused, unlike the input gain: 300 is sent
        // as 255 and -5 as 0.
        return setByte (*lib, *unit, ControlSelector::ampGain, "AMP gain ", channel, (juce::uint8) juce::jlimit (0, 255, gain));
    }

    int TYX_getOutputLimitVolts (int channel, double* volts)
    {
        TyxInterface* lib = nullptr;
        TyxXUInterface::Ptr unit;

        const auto preset = [volts]
        { *volts = 0.0; };
        const auto checked = checkLevelOutput (channel, volts != nullptr, preset, lib, unit);

        if (checked != TYX_OK)
            return checked;

        const auto output = TyxInterface::findOutput (*unit, channel);

        if (! output.exists())
            return TYX_INVALID_OUTPUT_CHANNEL;

        if (! unit->hasFirmware (FirmwareGate::outputLevelLimit))
        {
            return lib->keepError (outputLimitNotSupported);
        }

        juce::uint8 bytes[4] = {};
        const auto error = unit->getRequest (TyxXUInterface::controlUnitId, ControlSelector::outputLevelLimit, channelByte (channel), bytes, sizeof (bytes),
                                             label ("output level limit ", channel));

        if (lib->keepError (error) != TYX_OK)
            return TYX_REQUEST_FAILED;

        const auto raw = (juce::int32) juce::ByteOrder::littleEndianInt (bytes);
        *volts = OutputLimitCodec::Unclamped::toVolts (raw, output.module->getOutputFullScale (output.index));
        return TYX_OK;
    }

    int TYX_setOutputLimitVolts (int channel, double volts)
    {
        TyxInterface* lib = nullptr;
        TyxXUInterface::Ptr unit;

        const auto checked = checkLevelOutput (
            channel, true, [] {}, lib, unit);

        if (checked != TYX_OK)
            return checked;

        const auto output = TyxInterface::findOutput (*unit, channel);

        if (! output.exists())
            return TYX_INVALID_OUTPUT_CHANNEL;

        // The firmware gate comes first: a unit without the limit answers 7 whatever the value.
        if (! unit->hasFirmware (FirmwareGate::outputLevelLimit))
        {
            return lib->keepError (outputLimitNotSupported);
        }

        const auto raw = OutputLimitCodec::Unclamped::toRaw (volts, output.module->getOutputFullScale (output.index));

        if (! raw)
            return TYX_INVALID_VALUE;

        const auto word = (juce::uint32) *raw;
        const juce::uint8 bytes[4] = { (juce::uint8) word, (juce::uint8) (word >> 8), (juce::uint8) (word >> 16), (juce::uint8) (word >> 24) };
        return lib->keepError (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::outputLevelLimit, channelByte (channel), bytes, sizeof (bytes),
                                                 label ("output level limit ", channel)));
    }

    //==============================================================================
    int TYX_getModuleIntParameter (int module, int id, int* value)
    {
        // Neither the id nor the pointer is checked here; the module's parameter object decides
        // what they mean. The lambda can capture by reference because it runs before withModuleAPI
        // returns.
        return withModuleAPI (module, [&] (ModuleAPI& api)
                              { return api.getIntParameter (id, value); });
    }

    int TYX_setModuleIntParameter (int module, int id, int value)
    {
        return withModuleAPI (module, [&] (ModuleAPI& api)
                              { return api.setIntParameter (id, value); });
    }

    int TYX_getModuleDoubleParameter (int module, int id, double* value)
    {
        return withModuleAPI (module, [&] (ModuleAPI& api)
                              { return api.getDoubleParameter (id, value); });
    }

    int TYX_setModuleDoubleParameter (int module, int id, double value)
    {
        return withModuleAPI (module, [&] (ModuleAPI& api)
                              { return api.setDoubleParameter (id, value); });
    }

    int TYX_updateTDM (int module)
    {
        return withModuleAPI (module, [] (ModuleAPI& api)
                              { return api.writeCachedRegisters(); });
    }
}
