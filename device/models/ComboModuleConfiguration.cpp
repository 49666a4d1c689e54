// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/ComboModuleConfiguration.h"

#include "ids/Ids.h"

#include <cmath>

namespace
{
enum Register : juce::uint8
{
    auxRegister = 3,
    dcPowerRegister = 4,
    thresholdRegister = 6
};

constexpr juce::uint16 dc5VBit = 0x8000;
constexpr juce::uint16 variableDCBit = 0x4000;
constexpr juce::uint16 millivoltsMask = 0x1fff;
constexpr juce::uint16 stepsMask = 0x0fff;
constexpr int rangeShift = 12;
constexpr int maxRangeIndex = ComboModuleConfiguration::numRanges - 1;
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

        values.add (value);

        if (! pause (pauseMs))
            return;

        setProgress ((double) address / numRegisters);
    }
}

void ComboModuleConfiguration::RegisterRead::complete()
{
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
               { pause (ms); return ! threadShouldExit(); },
               [this] (double done)
               { setProgress (done); });
}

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
                                              { id.OVER_CURRENT_THRESHOLD_AMPERES, maxThresholdSteps * (0.00025 / 4000.0) } });
}

std::array<ComboModuleConfiguration::CurrentRange, ComboModuleConfiguration::numRanges> ComboModuleConfiguration::makeRanges()
{
    const auto micro = juce::String::fromUTF8 (u8"μA");
    auto range = [] (juce::String label, juce::String unit, double fullScale, double factor)
    { return CurrentRange { std::move (label), std::move (unit), fullScale, fullScale / 4000.0, factor }; };

    return { range ("250 " + micro, micro, 0.00025, 1.0e6),
             range ("1250 " + micro, micro, 0.00125, 1.0e6),
             range ("250 mA", "mA", 0.25, 1000.0),
             range ("1250 mA", "mA", 1.25, 1000.0) };
}

//==============================================================================
const ComboModuleConfiguration::CurrentRange& ComboModuleConfiguration::getRange (int index) const
{
    return ranges[(size_t) juce::jlimit (0, maxRangeIndex, index)];
}

const ComboModuleConfiguration::CurrentRange& ComboModuleConfiguration::getCurrentRange() const
{
    return getRange ((int) comboTree.getProperty (ids().DC_CURRENT_RANGE));
}

juce::uint16 ComboModuleConfiguration::encodeDCPower (const juce::ValueTree& settings)
{
    const auto& id = ids();
    juce::uint16 word = 0;

    if ((bool) settings.getProperty (id.VARIABLE_DC_POWER_ENABLED))
        word = (juce::uint16) (variableDCBit | juce::jlimit (minTargetMillivolts, maxTargetMillivolts, (int) settings.getProperty (id.TARGET_MILLIVOLTS)));

    if ((bool) settings.getProperty (id.DC5V_POWER_ENABLED))
        word |= dc5VBit;

    return word;
}

juce::uint16 ComboModuleConfiguration::encodeThreshold (const juce::ValueTree& settings) const
{
    const auto& id = ids();
    const auto rangeIndex = juce::jlimit (0, maxRangeIndex, (int) settings.getProperty (id.DC_CURRENT_RANGE));
    const auto steps = std::nearbyint ((double) settings.getProperty (id.OVER_CURRENT_THRESHOLD_AMPERES) / getRange (rangeIndex).amperesPerStep);

    // A negative or unreadable threshold would otherwise wrap into a high one.
    const auto limitedSteps = std::isnan (steps) ? 0 : (int) juce::jlimit (0.0, (double) maxThresholdSteps, steps);

    return (juce::uint16) ((rangeIndex << rangeShift) | (limitedSteps & stepsMask));
}

juce::uint16 ComboModuleConfiguration::encodeAuxOutput (int auxOutput) noexcept
{
    return (juce::uint16) (((unsigned int) auxOutput << 8) & 0xffff);
}

//==============================================================================
TyxXUInterface::Ptr ComboModuleConfiguration::getCurrentUnit()
{
    return units.getCurrentDevice();
}

void ComboModuleConfiguration::setMessage (const juce::String& text)
{
    userMessage = text;
}

juce::String ComboModuleConfiguration::writeRegister (TyxXUInterface& unit, juce::uint8 address, juce::uint16 value)
{
    return unit.writeModuleRegister (unit.getServedModuleNumber (TyxXUInterface::ServedModule::combo), address, value);
}

juce::String ComboModuleConfiguration::setDCPower()
{
    auto unit = getCurrentUnit();

    if (unit == nullptr)
        return {};

    return writeRegister (*unit, dcPowerRegister, encodeDCPower (comboTree));
}

void ComboModuleConfiguration::setVariableDCPowerEnabled (bool enabled)
{
    comboTree.setProperty (ids().VARIABLE_DC_POWER_ENABLED, enabled, nullptr);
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

    if (auto unit = getCurrentUnit())
        setMessage (writeRegister (*unit, auxRegister, encodeAuxOutput (value)));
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

    if (auto unit = getCurrentUnit())
        setMessage (writeRegister (*unit, thresholdRegister, encodeThreshold (comboTree)));
}

void ComboModuleConfiguration::loadFromTree (const juce::ValueTree& source)
{
    if (! source.isValid() || ! source.hasType (ids().ComboModule))
    {
        setMessage ("Invalid file format");
        return;
    }

    comboTree.copyPropertiesFrom (source, nullptr);

    auto unit = getCurrentUnit();

    if (unit == nullptr)
        return;

    auto error = setDCPower();

    if (error.isEmpty())
        error = writeRegister (*unit, auxRegister, encodeAuxOutput ((int) comboTree.getProperty (ids().AUX_OUTPUT)));

    if (error.isEmpty())
        error = writeRegister (*unit, thresholdRegister, encodeThreshold (comboTree));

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

    auto unit = getCurrentUnit();

    if (unit == nullptr || unit->isInDFUMode())
        return;

    readTask = nullptr;
    readTask = std::make_unique<ReadRegistersTask> (std::make_unique<RegisterRead> (*this, unit, pacing),
                                                    findMainWindow ? findMainWindow() : nullptr, makeWorker);
    readTask->launchThread (juce::Thread::Priority::normal);
}

void ComboModuleConfiguration::readFinished (RegisterRead& read)
{
    // The tree's listeners run below and may start the next read; that one must stay.
    // The finished read and its task go when this returns.
    const auto finished = std::move (readTask);

    // A cancelled read stops short without an error: keep what was there.
    if (read.error.isEmpty() && read.values.size() == numRegisters)
    {
        for (int i = 0; i < numRegisters; ++i)
            registers[(size_t) i] = read.values[i];

        const auto& id = ids();
        const auto aux = registers[auxRegister];
        const auto power = registers[dcPowerRegister];
        const auto threshold = registers[thresholdRegister];

        comboTree.setProperty (id.AUX_OUTPUT, aux >> 8, nullptr);
        comboTree.setProperty (id.VARIABLE_DC_POWER_ENABLED, (power & variableDCBit) != 0, nullptr);
        comboTree.setProperty (id.TARGET_MILLIVOLTS, power & millivoltsMask, nullptr);
        comboTree.setProperty (id.DC5V_POWER_ENABLED, (power & dc5VBit) != 0, nullptr);
        comboTree.setProperty (id.DC_CURRENT_RANGE, (threshold >> rangeShift) & 7, nullptr);
        comboTree.setProperty (id.OVER_CURRENT_THRESHOLD_AMPERES, (threshold & stepsMask) * getCurrentRange().amperesPerStep, nullptr);
    }

    setMessage (read.error);
}
