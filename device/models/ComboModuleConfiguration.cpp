// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/ComboModuleConfiguration.h"

#include "ids/Ids.h"

#include <cmath>

namespace
{
using Codec = ComboRegisterCodec;
} // namespace

//==============================================================================
ComboModuleConfiguration::RegisterRead::RegisterRead (ComboModuleConfiguration& model, TyxXUInterface::Ptr unitToRead,
                                                      Pacing pacing)
    : initialPauseMs (pacing.initialPauseMs)
    , pauseMs (pacing.pauseMs)
    , module (unitToRead->getServedModuleNumber (TyxXUInterface::ServedModule::combo))
    , owner (model)
    , unit (std::move (unitToRead))
{
}

// Works on the worker with the read's own members only; the model's registers and tree stay
// untouched until complete(), so no lock is needed.
void ComboModuleConfiguration::RegisterRead::run (const std::function<bool (int)>& pause,
                                                  const std::function<void (double)>& setProgress)
{
    if (! pause (initialPauseMs))
        return;

    for (int address = 0; address < numRegisters; ++address)
    {
        juce::uint16 value = 0xffff;
        error = unit->readModuleRegister (module, (juce::uint8) address, value);

        if (error.isNotEmpty())
            return;

        // Appended only after a successful read, so the count tells readFinished() whether the
        // read is complete. A cancel in the pause after register 5 leaves 6 values, which are
        // dropped; one in the pause after register 12 leaves all 13, which are used.
        values.add (value);

        if (! pause (pauseMs))
            return;

        setProgress ((double) address / numRegisters);
    }
}

void ComboModuleConfiguration::RegisterRead::complete()
{
    // The model deletes the carrying thread in this call, and a ReadRegistersTask takes this read
    // with it, so no member may be touched afterwards.
    owner.readFinished (*this);
}

//==============================================================================
ComboModuleConfiguration::ReadRegistersTask::ReadRegistersTask (std::unique_ptr<RegisterRead> readToRun,
                                                                juce::Component* centreAround,
                                                                const JobWorker::Factory& makeWorker)
    : read (std::move (readToRun))
{
    // A progress bar, a cancel button, and 10 s for a body to end once asked.
    createWorker (makeWorker, { "Tyx-C module", true, true, 10000, centreAround });
    setStatusMessage ("Reading...");
}

ComboModuleConfiguration::ReadRegistersTask::~ReadRegistersTask()
{
    // A read replaced or dropped while it runs stops at its next pause.
    stopWorker();
}

void ComboModuleConfiguration::ReadRegistersTask::run()
{
    read->run ([this] (int ms)
               { pause (ms); return ! threadShouldExit() && ! replaced; },
               [this] (double done)
               { setProgress (done); });
}

// The cancel flag is not needed, as readFinished() judges the outcome by the error text and the
// number of values.
void ComboModuleConfiguration::ReadRegistersTask::threadComplete (bool)
{
    // The model deletes this task here.
    read->complete();
}

//==============================================================================
ComboModuleConfiguration::ComboModuleConfiguration (TyxXUInterfaces& unitList, juce::Value& message)
    : userMessage (message)
    , defaultTree (makeDefaultTree())
    , comboTree (defaultTree.createCopy())
    , ranges (makeRanges())
    , units (unitList)
{
}

ComboModuleConfiguration::~ComboModuleConfiguration()
{
    // Deleting the default task stops its worker, which must happen while the model that the read
    // refers to is still intact.
    readTask = nullptr;
}

juce::ValueTree ComboModuleConfiguration::makeDefaultTree()
{
    const auto& id = ids();

    return juce::ValueTree (id.ComboModule, { { id.AUX_OUTPUT, 0xff },
                                              { id.VARIABLE_DC_POWER_ENABLED, 0 },
                                              { id.TARGET_MILLIVOLTS, minTargetMillivolts },
                                              { id.DC5V_POWER_ENABLED, false },
                                              { id.DC_CURRENT_RANGE, 0 },
                                              { id.OVER_CURRENT_THRESHOLD_AMPERES, Codec::maxThresholdAmperes (0) } });
}

std::array<ComboModuleConfiguration::CurrentRange, ComboModuleConfiguration::numRanges> ComboModuleConfiguration::makeRanges()
{
    const auto micro = juce::String::fromUTF8 (u8"μA");
    auto range = [] (int index, juce::String label, juce::String unit, double factor)
    {
        return CurrentRange { std::move (label), std::move (unit), Codec::rangeFullScales[index], Codec::amperesPerStep (index),
                              factor };
    };

    return { range (0, "250 " + micro, micro, 1.0e6),
             range (1, "1250 " + micro, micro, 1.0e6),
             range (2, "250 mA", "mA", 1000.0),
             range (3, "1250 mA", "mA", 1000.0) };
}

//==============================================================================
const ComboModuleConfiguration::CurrentRange& ComboModuleConfiguration::getRange (int index) const
{
    return ranges[(size_t) Codec::limitRange (index)];
}

const ComboModuleConfiguration::CurrentRange& ComboModuleConfiguration::getCurrentRange() const
{
    return getRange ((int) comboTree.getProperty (ids().DC_CURRENT_RANGE));
}

juce::uint16 ComboModuleConfiguration::encodeDCPower (const juce::ValueTree& settings)
{
    const auto& id = ids();
    return Codec::encodeDCPower ({ (bool) settings.getProperty (id.DC5V_POWER_ENABLED), (bool) settings.getProperty (id.VARIABLE_DC_POWER_ENABLED),
                                   (int) settings.getProperty (id.TARGET_MILLIVOLTS) });
}

juce::uint16 ComboModuleConfiguration::encodeThreshold (const juce::ValueTree& settings) const
{
    const auto& id = ids();
    return Codec::encodeThreshold ((int) settings.getProperty (id.DC_CURRENT_RANGE),
                                   (double) settings.getProperty (id.OVER_CURRENT_THRESHOLD_AMPERES));
}

juce::uint16 ComboModuleConfiguration::encodeAuxOutput (int auxOutput) noexcept
{
    return Codec::encodeAuxOutputs (auxOutput);
}

//==============================================================================
TyxXUInterface::Ptr ComboModuleConfiguration::getCurrentUnit()
{
    return units.getCurrentDevice();
}

TyxXUInterface::Ptr ComboModuleConfiguration::getUnitToWrite()
{
    if (holdsCurrentUnit != nullptr && ! holdsCurrentUnit())
        return nullptr;

    return getCurrentUnit();
}

void ComboModuleConfiguration::setMessage (const juce::String& text)
{
    // An empty text is stored too, so a successful request clears the error of an earlier one.
    userMessage = text;
}

juce::String ComboModuleConfiguration::writeRegister (TyxXUInterface& unit, juce::uint8 address, juce::uint16 value)
{
    // The module number is asked for at each write, so it belongs to the unit being written to
    // even after the current unit has changed.
    return unit.writeModuleRegister (unit.getServedModuleNumber (TyxXUInterface::ServedModule::combo), address, value);
}

juce::String ComboModuleConfiguration::setDCPower()
{
    auto unit = getUnitToWrite();

    if (unit == nullptr)
        return {};

    return writeRegister (*unit, Codec::dcPowerAddress, encodeDCPower (comboTree));
}

void ComboModuleConfiguration::setVariableDCPowerEnabled (bool enabled)
{
    // Stored first because setDCPower() encodes from the tree. The new setting stays there even
    // when the write fails.
    comboTree.setProperty (ids().VARIABLE_DC_POWER_ENABLED, enabled, nullptr);
    // Without a unit this still clears the message, unlike the auxiliary and threshold setters,
    // which then leave it alone.
    setMessage (setDCPower());
}

bool ComboModuleConfiguration::getAuxOutputBit (int bit) const
{
    if (! juce::isPositiveAndBelow (bit, 8))
        return false;

    return (((int) comboTree.getProperty (ids().AUX_OUTPUT) >> bit) & 1) != 0;
}

void ComboModuleConfiguration::setAuxOutputBit (int bit, bool on)
{
    if (! juce::isPositiveAndBelow (bit, 8))
    {
        jassertfalse;
        return;
    }

    const auto& id = ids();
    auto value = (int) comboTree.getProperty (id.AUX_OUTPUT);
    value = on ? (value | (1 << bit)) : (value & ~(1 << bit));
    value &= 0xffff;
    comboTree.setProperty (id.AUX_OUTPUT, value, nullptr);

    if (auto unit = getUnitToWrite())
        setMessage (writeRegister (*unit, Codec::auxAddress, encodeAuxOutput (value)));
}

void ComboModuleConfiguration::setOverCurrentThreshold (double amperes)
{
    comboTree.setProperty (ids().OVER_CURRENT_THRESHOLD_AMPERES, amperes, nullptr);
    writeOverCurrentThreshold();
}

void ComboModuleConfiguration::writeOverCurrentThreshold()
{
    const auto& id = ids();
    const auto highest = maxThresholdSteps * getCurrentRange().amperesPerStep;
    const auto stored = (double) comboTree.getProperty (id.OVER_CURRENT_THRESHOLD_AMPERES);

    // NaN would survive a plain minimum and then show on the page.
    comboTree.setProperty (id.OVER_CURRENT_THRESHOLD_AMPERES, std::isnan (stored) ? 0.0 : juce::jmin (stored, highest), nullptr);

    if (auto unit = getUnitToWrite())
        setMessage (writeRegister (*unit, Codec::thresholdAddress, encodeThreshold (comboTree)));
}

void ComboModuleConfiguration::loadFromTree (const juce::ValueTree& source)
{
    if (! source.isValid() || ! source.hasType (ids().ComboModule))
    {
        setMessage ("Invalid file format");
        return;
    }

    comboTree.copyPropertiesFrom (source, nullptr);
    loadedDuringRead = readTask != nullptr;

    auto unit = getUnitToWrite();

    if (unit == nullptr)
        return;

    auto error = setDCPower();

    if (error.isEmpty())
        error = writeRegister (*unit, Codec::auxAddress, encodeAuxOutput ((int) comboTree.getProperty (ids().AUX_OUTPUT)));

    if (error.isEmpty())
        error = writeRegister (*unit, Codec::thresholdAddress, encodeThreshold (comboTree));

    setMessage (error);
}

//==============================================================================
void ComboModuleConfiguration::buildTreeFromHardware (juce::ValueTree& modules)
{
    if (comboTree.getParent() != modules)
    {
        // A tree has one parent: take it out of a session tree that was dropped.
        comboTree.getParent().removeChild (comboTree, nullptr);
        modules.appendChild (comboTree, nullptr);
    }

    for (int i = 0; i < 4; ++i)
        registers[(size_t) i] = 0xffff;

    // Waiting here for the transfer in flight would hold the message thread as long as a
    // slow unit takes to answer.
    if (readTask != nullptr)
    {
        readTask->replaced = true;
        readAgain = true;
        return;
    }

    startRead();
}

void ComboModuleConfiguration::startRead()
{
    auto unit = getCurrentUnit();

    if (unit == nullptr || unit->isInDFUMode())
        return;

    loadedDuringRead = false;
    readTask = std::make_unique<ReadRegistersTask> (std::make_unique<RegisterRead> (*this, unit, pacing),
                                                    findMainWindow ? findMainWindow() : nullptr, makeWorker);
    readTask->launchThread (juce::Thread::Priority::normal);
}

void ComboModuleConfiguration::readFinished (RegisterRead& read)
{
    // The tree's listeners run below and may start the next read; that one must stay.
    // The finished read and its task go when this returns.
    const auto finished = std::move (readTask);
    const auto settingsLoaded = std::exchange (loadedDuringRead, false);

    // A read was asked for since this one started: that one tells what the unit holds.
    if (std::exchange (readAgain, false))
    {
        startRead();
        return;
    }

    // A cancelled read stops short without an error: keep what was there.
    const auto allRead = read.error.isEmpty() && read.values.size() == numRegisters;

    if (allRead)
        for (int i = 0; i < numRegisters; ++i)
            registers[(size_t) i] = read.values[i];

    // Settings loaded meanwhile were written after some of these registers were read.
    if (allRead && ! settingsLoaded)
    {
        const auto& id = ids();
        const auto power = Codec::decodeDCPower (registers[Codec::dcPowerAddress]);
        const auto threshold = registers[Codec::thresholdAddress];

        comboTree.setProperty (id.AUX_OUTPUT, Codec::auxOutputs.get (registers[Codec::auxAddress]), nullptr);
        comboTree.setProperty (id.VARIABLE_DC_POWER_ENABLED, power.variableDC, nullptr);
        comboTree.setProperty (id.TARGET_MILLIVOLTS, power.targetMillivolts, nullptr);
        comboTree.setProperty (id.DC5V_POWER_ENABLED, power.dc5V, nullptr);
        comboTree.setProperty (id.DC_CURRENT_RANGE, Codec::currentRange.get (threshold), nullptr);
        // In steps of the range just set, limited to 0..3.
        comboTree.setProperty (id.OVER_CURRENT_THRESHOLD_AMPERES, Codec::thresholdSteps.get (threshold) * getCurrentRange().amperesPerStep,
                               nullptr);
    }

    // A unit unplugged during its read has left the session too: there is nothing to tell.
    if (! read.unit->hasLeft())
        setMessage (read.error);
}
