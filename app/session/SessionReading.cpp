// SPDX-License-Identifier: GPL-3.0-or-later
// The read of the unit into the session tree: its requests, the tree built from what
// they found, and the layout of "Modules" that the read makes.
#include "app/session/Session.h"

#include "app/Controller.h"
#include "app/session/SessionDocument.h"
#include "device/CalibrationFlashBlock.h"
#include "device/ControlSelectors.h"
#include "device/FirmwareGates.h"
#include "device/ModuleCodes.h"
#include "device/codecs/OutputLimitCodec.h"
#include "ids/Ids.h"

#include <utility>

namespace
{
bool isAnalogModule (juce::uint8 actualType)
{
    switch (actualType)
    {
        case ActualModuleType::aV2Module:
        case ActualModuleType::sModule:
        case ActualModuleType::lModule:
        case ActualModuleType::aV3Module:
        case ActualModuleType::sV2Module:
        case ActualModuleType::lV2Module:
            return true;
        default:
            return false;
    }
}
} // namespace

//==============================================================================
/** What one read of the unit found: the session tree's parts, built apart from it. */
struct Session::Reading
{
    TyxXUInterface::Ptr unit;

    // The unit that was current when the read began (null for none).
    TyxXUInterface::Ptr current;

    juce::uint8 clockSource = 1;
    juce::ValueTree inputs { ids().Inputs }, outputs { ids().Outputs };

    // The text of the last request before the modules, as the session's message holds it.
    juce::String message;

    // Per slot: the headphone monitor request's text and byte; none when not sent.
    struct Headphone
    {
        juce::String error;
        juce::uint8 select = 0;
    };

    std::optional<Headphone> headphones[2];
    std::optional<juce::String> customName;
    bool stopped = false;
};

void Session::readFromHardware()
{
    Reading reading;
    reading.current = controller.interfaces.getCurrentDevice();
    reading.unit = isInterfaceConnected (controller) ? reading.current : nullptr;
    auto unit = reading.unit;

    if (unit != nullptr)
        readUnit (reading, [unit, this]
                  { return unit->hasLeft() || controller.interfaces.haveAllLeft(); });

    fillFromReading (reading);
}

void Session::readAndAnnounce (std::function<void()> afterAnnouncing)
{
    const auto generation = ++readGeneration;
    auto reading = std::make_shared<Reading>();
    reading->current = controller.interfaces.getCurrentDevice();
    reading->unit = isInterfaceConnected (controller) ? reading->current : nullptr;
    auto unit = reading->unit;

    // What a read under way was to do after its announcement, the read that replaces
    // it does (the start-up's window, for instance).
    if (afterAnnouncing != nullptr)
        afterReading.push_back (std::move (afterAnnouncing));

    // A read still under way is dropped with its client, and stops at its next request.
    readPoll = std::make_unique<PollThread::Client> (controller.pollThread);
    auto& units = controller.interfaces;

    readPoll->post ([reading, generation, &units, &latest = readGeneration]
                    {
                        if (reading->unit != nullptr)
                            readUnit (*reading, [&]
                                      { return latest.load() != generation || reading->unit->hasLeft() || units.haveAllLeft(); }); },
                    [this, reading]
                    {
                        // Another unit became current meanwhile (a unit present at the
                        // start was listed, or one came back at its location): its read
                        // follows with the list's change message, and what was to follow
                        // this read follows that one.
                        if (reading->current != controller.interfaces.getCurrentDevice())
                            return;

                        fillFromReading (*reading);
                        changeBroadcaster.sendChangeMessage();

                        for (auto& step : std::exchange (afterReading, {}))
                            step();
                    });
}

void Session::clearTree()
{
    tree.removeAllChildren (nullptr);
    tree.removeAllProperties (nullptr);
}

void Session::readUnit (Reading& r, const std::function<bool()>& shouldStop)
{
    auto& unit = *r.unit;

    // Each request is sent only while the read goes on: a request that waited its
    // whole time-out ends it (the rest would wait as long), and so do a unit that left
    // and a quit. Unsent, a value keeps its initial one and nothing is logged.
    auto mayGoOn = [&]
    {
        r.stopped = r.stopped || shouldStop();
        return ! r.stopped;
    };

    auto take = [&] (const juce::String& error)
    {
        r.message = error;
        r.stopped = r.stopped || (error.isNotEmpty() && unit.isSilent());
    };

    // One control of a channel, got while the read goes on and logged: the value, read
    // as a little-endian integer of its size, or its initial one when not sent or failed.
    auto getChannelControl = [&] (auto initial, juce::uint8 selector, int channel, const juce::String& what, const char* name)
    {
        using Value = decltype (initial);
        auto value = initial;

        if (! mayGoOn())
            return value;

        juce::uint8 bytes[sizeof (Value)];

        for (size_t i = 0; i < sizeof (Value); ++i)
            bytes[i] = (juce::uint8) ((juce::uint32) value >> (8 * i));

        const auto number = juce::String (channel);
        take (unit.getRequest (TyxXUInterface::controlUnitId, selector, (juce::uint8) channel, bytes, (juce::uint16) sizeof (Value),
                               what + number));

        juce::uint32 read = 0;

        for (size_t i = 0; i < sizeof (Value); ++i)
            read |= (juce::uint32) bytes[i] << (8 * i);

        value = (Value) read;
        juce::Logger::writeToLog ("Get channel " + number + " " + name + (r.message.isEmpty() ? ": " + juce::String (value) : " error: " + r.message));
        return value;
    };

    if (mayGoOn())
        take (unit.getClockSource (r.clockSource));

    int first = 0;

    for (auto* module : unit.modules)
    {
        for (int i = 0; i < module->numInputs; ++i)
        {
            const auto channel = first + i;
            juce::ValueTree input (ids().Input);

            if (module->getInputType (i) == ChannelType::micInput)
            {
                const auto constantCurrent = getChannelControl ((juce::uint8) 0, ControlSelector::constantCurrent, channel, "CCP ",
                                                                "constant current");
                input.setProperty (ids().ConstantCurrent, constantCurrent != 0, nullptr);

                const auto gain = getChannelControl ((juce::uint8) 1, ControlSelector::micGain, channel, "MIC gain ", "mic gain");
                input.setProperty (ids().MicGain, (int) gain, nullptr);
            }

            r.inputs.appendChild (input, nullptr);
        }

        first += module->numInputs;
    }

    first = 0;

    for (auto* module : unit.modules)
    {
        for (int i = 0; i < module->numOutputs; ++i)
        {
            const auto channel = first + i;
            juce::ValueTree output (ids().Output);

            if (ChannelType::hasOutputLimit (module->getOutputType (i)))
            {
                const auto raw = unit.hasFirmware (FirmwareGate::outputLevelLimit)
                                     ? getChannelControl (OutputLimitCodec::rawFullScale, ControlSelector::outputLevelLimit, channel,
                                                          "output level limit ", "output limit")
                                     : OutputLimitCodec::rawFullScale;
                output.setProperty (ids().OutputLimitVolts, OutputLimitCodec::Clamped::toVolts (raw, module->getOutputFullScale (i)), nullptr);
            }

            r.outputs.appendChild (output, nullptr);
        }

        first += module->numOutputs;
    }

    for (auto* module : unit.modules)
    {
        const auto slot = module->slot;

        if (module->actualType != ActualModuleType::hModule || ! juce::isPositiveAndBelow (slot, 2) || ! mayGoOn())
            continue;

        Reading::Headphone headphone;
        headphone.error = unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::headphoneMonitor, (juce::uint8) slot,
                                           &headphone.select, 1, "headphone monitor");
        r.stopped = r.stopped || (headphone.error.isNotEmpty() && unit.isSilent());

        if (headphone.error.isEmpty())
            juce::Logger::writeToLog ("Get headphone channel select " + juce::String (slot) + " select: " + juce::String (headphone.select != 0 ? 2 : 1));
        else
            juce::Logger::writeToLog ("Get headphone channel select " + juce::String (slot) + " error: " + headphone.error);

        r.headphones[slot] = headphone;
    }

    // A failed read logs itself; the user is not told, the cached name just stays.
    if (unit.hasFirmware (FirmwareGate::customName) && mayGoOn())
    {
        CalibrationFlashBlock block;

        if (CalibrationFlashBlock::read (unit, block).isEmpty())
            r.customName = block.getCustomName();
    }
}

void Session::fillFromReading (Reading& r)
{
    const juce::ScopedValueSetter<bool> ownChanges (readingUnit, true);

    const auto previousModel = tree[ids().TyxModel].toString();
    const auto previousUnit = unitRead;

    setMessage ({});
    clearTree();
    unitRead = r.current != nullptr ? (juce::int64) r.current->deviceInfo->locationId : -1;
    currentRead = r.current;

    if (! isInterfaceConnected (controller))
        return;

    if (r.unit == nullptr)
    {
        setMessage ("Tyx not found");
        return;
    }

    auto& unit = *r.unit;
    const auto model = unit.getName();

    // Read again, the same unit keeps its document as it would be new: a file dialog
    // the user opened on it stays open through the re-reads a broadcast or another
    // unit coming and going brings.
    if (document != nullptr && previousUnit == unitRead && previousModel == model)
    {
        document->setFile ({});
        document->setChangedFlag (false);
    }
    else
    {
        document = std::make_unique<Document> (*this, model);
    }

    tree.setProperty (ids().TyxModel, model, nullptr);

    setMessage (r.message);
    tree.setProperty (ids().ClockSource, (int) r.clockSource, nullptr);
    tree.appendChild (r.inputs, nullptr);
    tree.appendChild (r.outputs, nullptr);

    juce::ValueTree modules (ids().Modules);

    for (auto* module : unit.modules)
    {
        const auto type = module->actualType;
        const auto slot = module->slot;

        if (isAnalogModule (type))
        {
            modules.appendChild (juce::ValueTree (ids().AnalogModule), nullptr);
        }
        else if (ActualModuleType::isTdm (type))
        {
            // The model's own tree, added once, and one register read (in a task), both
            // for the module the program serves.
            if (slot == unit.getServedSlot (TyxXUInterface::ServedModule::tdm))
                tdmConfiguration.buildTreeFromHardware (modules);
        }
        else if (ActualModuleType::isCombo (type))
        {
            if (slot == unit.getServedSlot (TyxXUInterface::ServedModule::combo))
                comboModuleConfiguration.buildTreeFromHardware (modules);
        }
        else if (type == ActualModuleType::hModule)
        {
            juce::ValueTree headphone (ids().HeadphoneModule);

            // Not sent (the read ended before it): absent, as after a failed request.
            if (const auto& read = r.headphones[juce::jlimit (0, 1, slot)])
            {
                setMessage (read->error);

                if (read->error.isEmpty())
                    headphone.setProperty (ids().HeadphoneImpedanceSelect, read->select != 0 ? 2 : 1, nullptr);
            }

            modules.appendChild (headphone, nullptr);
        }
    }

    tree.appendChild (modules, nullptr);

    if (r.customName.has_value())
        unit.customName = *r.customName;
}

juce::Array<int> Session::getModuleChildSlots (const TyxXUInterface& unit)
{
    juce::Array<int> slots;
    const auto tdmSlot = unit.getServedSlot (TyxXUInterface::ServedModule::tdm);
    const auto comboSlot = unit.getServedSlot (TyxXUInterface::ServedModule::combo);

    for (auto* module : unit.modules)
    {
        const auto type = module->actualType;

        if (isAnalogModule (type) || type == ActualModuleType::hModule)
            slots.add (module->slot);
        else if (ActualModuleType::isTdm (type) && module->slot == tdmSlot)
            slots.add (module->slot);
        else if (ActualModuleType::isCombo (type) && module->slot == comboSlot)
            slots.add (module->slot);
    }

    return slots;
}

//==============================================================================
bool Session::hasReadCurrentUnit() const
{
    // A unit back at its location (another unit there, or the same one restarted) is
    // not the one read until it has been read.
    return unitRead != neverRead && currentRead == controller.interfaces.getCurrentDevice();
}

bool Session::treeIsOfAnotherUnit() const
{
    return unitRead != neverRead && ! hasReadCurrentUnit();
}
