// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TyxInterface.h"

#include "VornTyxInterface.h"
#include "device/ControlSelectors.h"
#include "library/ComboModuleAPI.h"
#include "library/TEDSJson.h"
#include "library/TModuleAPI.h"
#include "teds/TEDS.h"

#include <cstring>

// Keeps the module-parameter objects of the unit that is current at construction, maps unit-wide
// channel numbers to modules, and reads an input's data sheet as JSON text. Construction finds the
// units first, because the parameter objects are made from the current one. A data-sheet request
// passes its outcome through keepError, which stores the text under the lock, and then through the
// decoder into the caller's buffer. The parameter objects are given a pointer to the same
// lastError, so they must not outlive this object.
TyxInterface::TyxInterface()
    : TyxXUInterfaces (UsbBus::createDefault (UsbBus::Delivery::polled))
{
    createModuleAPIs();
}

TyxInterface::~TyxInterface()
{
    // The parameter objects hold units, which must go before the list does.
    moduleAPIs.clear();
}

void TyxInterface::createModuleAPIs()
{
    auto unit = getCurrentDevice();

    if (unit == nullptr)
        return;

    const auto types = unit->getActualModuleTypes();

    for (int slot = 0; slot < types.size(); ++slot)
    {
        // Each slot gets an object, a plain ModuleAPI where the type is none of those tested, so
        // that an index into moduleAPIs is always the slot number.
        const auto type = types[slot];
        const auto slotIndex = (juce::uint8) slot;

        if (type == ActualModuleType::tV2Module || type == ActualModuleType::tV3Module)
            moduleAPIs.add (new TModuleAPI (unit, &lastError, slotIndex));
        else if (type == ActualModuleType::cModule)
            moduleAPIs.add (new ComboModuleAPI (unit, &lastError, slotIndex));
        else
            moduleAPIs.add (new ModuleAPI (unit, &lastError, slotIndex));
    }
}

//==============================================================================
namespace
{
// Walks the modules with a running sum. With counts 2 and 4, channel 3 is not below 2, but is
// below 6, so it is index 3 - 2 = 1 of the second module. A module with a count of 0 leaves the
// sum as it was and is never chosen.
template <typename CountOf>
TyxInterface::Channel findChannel (const TyxXUInterface& unit, int channel, CountOf countOf)
{
    // A negative number would be below the first sum and give a negative index.
    if (channel < 0)
        return {};

    int end = 0;

    for (const auto* module : unit.modules)
    {
        const auto start = end;
        end += countOf (*module);

        if (channel < end)
            return { module, channel - start };
    }

    return {};
}
} // namespace

TyxInterface::Channel TyxInterface::findInput (const TyxXUInterface& unit, int channel)
{
    return findChannel (unit, channel, [] (const TyxModule& m)
                        { return m.numInputs; });
}

TyxInterface::Channel TyxInterface::findOutput (const TyxXUInterface& unit, int channel)
{
    return findChannel (unit, channel, [] (const TyxModule& m)
                        { return m.numOutputs; });
}

bool TyxInterface::isMicrophoneInput (const TyxXUInterface& unit, int channel)
{
    // A channel that no module holds takes part in this comparison as type -1.
    return findInput (unit, channel).getInputType() == ChannelType::micInput;
}

bool TyxInterface::isLevelOutput (const TyxXUInterface& unit, int channel)
{
    return ChannelType::hasOutputLimit (findOutput (unit, channel).getOutputType());
}

//==============================================================================
int TyxInterface::getTEDSProperties (int channel, char* buffer, size_t size, size_t* required)
{
    auto unit = getCurrentDevice();

    if (unit == nullptr)
        return TYX_NO_UNIT;

    const auto channelByte = (juce::uint8) (channel & 0xFF);
    juce::MemoryBlock block ((size_t) 128, true);

    const auto error = unit->getRequest (TyxXUInterface::controlUnitId, ControlSelector::teds, channelByte, static_cast<juce::uint8*> (block.getData()),
                                         (juce::uint16) block.getSize(), "TEDS " + juce::String (channelByte));

    // Called on success too, so that the text of an earlier failure is cleared.
    if (keepError (error) != TYX_OK)
        return TYX_REQUEST_FAILED;

    TEDS teds (std::move (block));
    std::string text;

    // A decoding failure puts its text into the caller's buffer, not into lastError, which is
    // empty here because the request itself worked; required is not written.
    if (const auto result = TEDSJson::write (teds, text); result.failed())
    {
        copyText (result.getErrorMessage(), buffer, size);
        return TYX_NO_TEDS_DEVICE;
    }

    // The text is pure ASCII (the writer escapes the rest), so bytes equal characters.
    const auto length = text.size();

    // Set before the size check, so a caller whose buffer is too small still learns the length.
    if (required != nullptr)
        *required = length;

    // Equality fails as well, since the terminating zero needs a byte: a text of 500 bytes needs a
    // size of 501. This also holds for a null buffer, which gets TYX_OK only with a large enough
    // size.
    if (length >= size)
        return TYX_BUFFER_TOO_SMALL;

    if (buffer != nullptr)
        std::memcpy (buffer, text.c_str(), length + 1);

    return TYX_OK;
}

int TyxInterface::keepError (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    lastError = text;
    // The code comes from the argument, not from lastError, which another thread may change once
    // the lock is released.
    return text.isEmpty() ? TYX_OK : TYX_REQUEST_FAILED;
}

juce::String TyxInterface::getLastError()
{
    const juce::ScopedLock sl (lock);
    return lastError;
}

void TyxInterface::copyText (const juce::String& text, char* buffer, size_t size)
{
    // A size of 0 must stop here, because size - 1 would wrap round to a huge number below.
    if (buffer == nullptr || size == 0)
        return;

    const auto* utf8 = text.toRawUTF8();
    auto length = std::strlen (utf8);

    // For "aé" (3 bytes) and a size of 3, length becomes 2; byte 2 is a continuation byte, so it
    // drops to 1, and "a" is copied with its zero.
    if (length > size - 1)
    {
        length = size - 1;

        // Step back over continuation bytes so that no character is cut in half.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;
    }

    std::memcpy (buffer, utf8, length);
    buffer[length] = 0;
}
