// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ChannelLayout.h"

namespace
{
// The groups every layout is copied from; their slot is set when copied.
struct Prototypes
{
    using Group = ChannelLayout::Group;

    // The values follow the order of Group's members: channel count, name, full scale, meter
    // maximum, unit kind. The slot is left at its default of 0 until append() sets it.
    const Group ampOut { 2, "AMP OUT", 13.5f, 13.5f, UnitKind::volts };
    const Group lineOut { 2, "LINE OUT", 22.627417f, 22.627417f, UnitKind::volts };
    const Group micIn4 { 4, "MIC IN", 8.75f, 8.75f, UnitKind::volts };
    const Group ampSpeakerOut { 2, "AMP/SPKR OUT", 13.5f, 13.5f, UnitKind::volts };
    const Group micIn2 { 2, "MIC IN", 8.75f, 8.75f, UnitKind::volts };
    // Full scale and meter maximum differ here: a full-scale reading means 17.5 V, but the meter
    // scale only has to reach 8.75 V.
    const Group speakerVoltageMonitor { 1, "SPKR VMON", 17.5f, 8.75f, UnitKind::volts };
    // A full-scale reading means 8.75 A, while the meter scale only has to reach 2 A.
    const Group speakerCurrentMonitor { 1, "SPKR IMON", 8.75f, 2.0f, UnitKind::amperes };
    // 4.24 rather than the module's exact 4.2426405: this is the scale users know.
    const Group headphoneOut { 2, "HEADPHONE OUT", 4.24f, 4.24f, UnitKind::volts };
    const Group headphoneVoltageMonitor { 1, "HEADPHONE VMON", 4.2426405f, 4.2426405f, UnitKind::volts };
    const Group headphoneCurrentMonitor { 1, "HEADPHONE IMON", 0.177f, 0.18f, UnitKind::amperes };
    const Group mikeyIn { 10, "MIKEY IN", 1.0f, 1.0f, UnitKind::digital };
    const Group mikeyOut { 10, "MIKEY OUT", 1.0f, 1.0f, UnitKind::digital };
    const Group tdmIn { 10, "TDM IN", 1.0f, 1.0f, UnitKind::digital };
    const Group tdmOut { 10, "TDM OUT", 1.0f, 1.0f, UnitKind::digital };
};

// The table is built on the first call and then shared by every layout, so callers get a const
// reference and copy what they need.
const Prototypes& prototypes()
{
    static const Prototypes p;
    return p;
}

// Adds a copy of each prototype in the order listed. The slot is set on the copy, so the shared
// prototypes never change.
void append (juce::Array<ChannelLayout::Group>& groups, std::initializer_list<const ChannelLayout::Group*> from, int slot)
{
    for (auto* prototype : from)
    {
        auto group = *prototype;
        group.moduleSlot = slot;
        groups.add (group);
    }
}
} // namespace

// Walks the modules in slot order and appends to both lists. An A module in slot 0 and an S module
// in slot 1 give the outputs AMP OUT, AMP/SPKR OUT and the inputs MIC IN (4), MIC IN (2), SPKR
// VMON, SPKR IMON. Changing the order of the groups would shift the display states that files keep
// by position.
ChannelLayout::ChannelLayout (const juce::OwnedArray<TyxModule>& modules)
{
    const auto& p = prototypes();

    for (int slot = 0; slot < modules.size(); ++slot)
    {
        auto* module = modules[slot];

        // A null entry adds no groups but still uses up its index, so the slots of later modules
        // stay right.
        if (module == nullptr)
            continue;

        switch (module->getType())
        {
            case ModuleType::aModule:
                append (outputs, { &p.ampOut }, slot);
                append (inputs, { &p.micIn4 }, slot);
                break;

            case ModuleType::sModule:
                append (outputs, { &p.ampSpeakerOut }, slot);
                // Two microphones and two single monitors make up the four inputs that
                // TyxModule::create() gives this module.
                append (inputs, { &p.micIn2, &p.speakerVoltageMonitor, &p.speakerCurrentMonitor }, slot);
                break;

            case ModuleType::mModule:
                append (outputs, { &p.mikeyOut }, slot);
                append (inputs, { &p.mikeyIn }, slot);
                break;

            case ModuleType::lModule:
                append (outputs, { &p.lineOut }, slot);
                append (inputs, { &p.micIn4 }, slot);
                break;

            case ModuleType::tModule:
            case ModuleType::tModuleV2:
            case ModuleType::tModuleV3:
                append (outputs, { &p.tdmOut }, slot);
                append (inputs, { &p.tdmIn }, slot);
                break;

            case ModuleType::hModule:
                append (outputs, { &p.headphoneOut }, slot);
                // The order has to match TyxHModule::getInputType(): indices 0 and 1 are
                // microphones, 2 is the voltage monitor and 3 the current monitor.
                append (inputs, { &p.micIn2, &p.headphoneVoltageMonitor, &p.headphoneCurrentMonitor }, slot);
                break;

            default: // no module, and the combination module, whose channels have a page of their own
                break;
        }
    }
}

// Every known kind ends with 6 (dBFS), the only unit that volts, amperes and digital groups have
// in common.
juce::Array<int> ChannelLayout::getSupportedUnits (int unitKind)
{
    // MeterUnit values: 0 V, 1 dBV, 2 dBu, 3 mA, 4 dBA, 5 %, 6 dBFS.
    switch (unitKind)
    {
        case UnitKind::volts:
            return { 0, 1, 2, 6 };
        case UnitKind::amperes:
            return { 3, 4, 6 };
        case UnitKind::digital:
            return { 5, 6 };
        default:
            return {};
    }
}
