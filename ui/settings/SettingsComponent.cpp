// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsComponent.h"

#include "app/Controller.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"
#include "ui/settings/ClockProperties.h"
#include "ui/settings/CustomDeviceNamePropertyComponent.h"
#include "ui/settings/FirmwarePropertyComponent.h"
#include "ui/settings/FolderPropertyComponent.h"

SettingsComponent::SettingsComponent (Controller& controllerToUse)
    : controller (controllerToUse)
    , logo (createLogoDrawable())
    , commandManager (&controllerToUse.commander.commandManager)
{
    addAndMakeVisible (panel);
}

SettingsComponent::~SettingsComponent() = default;

void SettingsComponent::resized()
{
    panel.setBounds (10, 10, juce::roundToInt ((float) getWidth() * 0.5f), getHeight() - 20);
}

void SettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getSkinColour (ids().ChannelsTab, ids().BackgroundColor));

    if (logo != nullptr && isInterfaceConnected (controller))
    {
        const auto bounds = logo->getDrawableBounds();
        logo->drawAt (g, (float) getWidth() - bounds.getWidth() - 20.0f, (float) getHeight() - bounds.getHeight() - 20.0f,
                      1.0f);
    }
}

//==============================================================================
void SettingsComponent::deviceChanged()
{
    const auto connected = isInterfaceConnected (controller);
    auto unit = controller.interfaces.getCurrentDevice();

    setVisible (connected);

    if (! connected)
        return;

    versionText = unit != nullptr ? "Version " + juce::String::toHexString ((int) unit->deviceInfo->firmwareVersion)
                                  : juce::String ("Read error");

    if (controller.interfaces.getCurrentDevice() == nullptr)
        return;

    panel.clear();
    moduleTexts.clearQuick();

    panel.addSection ("Device", makeDeviceRows(), true, -1, 0);

    juce::Array<juce::PropertyComponent*> clockRows;
    addClockProperties (controller, clockRows);

    if (! clockRows.isEmpty())
        panel.addSection ("Clock", clockRows, true, -1, 0);

    auto& settings = controller.settings.tree;
    panel.addSection ("Control panel",
                      { new juce::BooleanPropertyComponent (settings.getPropertyAsValue (ids().ShowMainWindowOnDeviceArrival, nullptr),
                                                            " ", "Show window when Tyx connects") },
                      true, -1, 0);
}

juce::Array<juce::PropertyComponent*> SettingsComponent::makeDeviceRows()
{
    const auto& id = ids();
    auto& settings = controller.settings.tree;
    auto unit = controller.interfaces.getCurrentDevice();

    juce::Array<juce::PropertyComponent*> rows;
    rows.add (new FirmwarePropertyComponent (versionText, commandManager));
    rows.add (new juce::BooleanPropertyComponent (settings.getPropertyAsValue (id.AutoFirmwareUpdate, nullptr),
                                                  "Auto-update firmware", "Enabled"));

    // The types the unit reported when it arrived: asking again here would hold the
    // message thread for as long as a slow unit takes.
    juce::Array<juce::uint8> types;

    if (unit->hasFirmware (FirmwareGate::actualModuleTypes) && ! unit->isInDFUMode())
        for (auto* module : unit->modules)
            types.add (module->actualType);

    for (int slot = 0; slot < types.size(); ++slot)
    {
        const auto code = types[slot];
        auto text = ActualModuleType::getName (code);

        if (text.isEmpty())
            continue;

        const auto tdmVersion = controller.session.tdmConfiguration.version.load();

        if (ActualModuleType::isTdm (code) && tdmVersion != TDMConfiguration::notLoaded)
            text << " (firmware version " << juce::String::toHexString ((int) tdmVersion) << ")";

        moduleTexts.add (juce::Value (text));
        rows.add (new juce::TextPropertyComponent (moduleTexts.getReference (moduleTexts.size() - 1),
                                                   slot == 0 ? "Center slot" : "Outer slot", text.length(), false, false));
    }

    auto* customName = new CustomDeviceNamePropertyComponent (unit);
    customName->setEnabled (unit->hasFirmware (FirmwareGate::customName));
    rows.add (customName);

    rows.add (new juce::BooleanPropertyComponent (settings.getPropertyAsValue (id.DiagnosticLoggingEnabled, nullptr),
                                                  "Logging", "Enabled"));
    rows.add (new FolderPropertyComponent (settings));

    return rows;
}
