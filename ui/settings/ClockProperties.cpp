// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/ClockProperties.h"

#include "app/Controller.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/settings/LockStatusPropertyComponent.h"

void addClockProperties (Controller& controller, juce::Array<juce::PropertyComponent*>& rows)
{
    auto unit = controller.interfaces.getCurrentDevice();

    if (unit == nullptr)
        return;

    juce::Array<ClockSourceInfo> sources { { ClockSource::internal, "Internal" } };

    if (unit->hasFirmware (FirmwareGate::clockSource))
        sources.add ({ ClockSource::usb, "USB" });

    for (auto* module : unit->modules)
        sources.addArray (module->getSupportedClockSources());

    if (sources.size() < 2)
        return;

    juce::StringArray names;
    juce::Array<juce::var> values;

    for (const auto& source : sources)
    {
        names.add (source.name);
        values.add (source.id);
    }

    // The session sends a changed "ClockSource" to the unit and marks its document.
    rows.add (new juce::ChoicePropertyComponent (controller.session.tree.getPropertyAsValue (ids().ClockSource, nullptr),
                                                 "Source", names, values));

    if (unit->hasFirmware (FirmwareGate::lockStatus))
        rows.add (new LockStatusPropertyComponent (controller));
}
