// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/FirmwarePropertyComponent.h"

#include "app/commands/Commander.h"

FirmwarePropertyComponent::FirmwarePropertyComponent (const juce::Value& versionText,
                                                      juce::ApplicationCommandManager* commandManager)
    : juce::TextPropertyComponent (versionText, "Firmware", 8, false, true)
{
    for (auto [button, command] : { std::pair { &updateButton, (int) Commander::downloadFirmwareCommand },
                                    std::pair { &revertButton, (int) Commander::revertFirmwareCommand } })
    {
        if (commandManager != nullptr)
            button->setCommandToTrigger (commandManager, command, true);
        else
            button->setEnabled (false);

        addAndMakeVisible (*button);
    }
}

FirmwarePropertyComponent::~FirmwarePropertyComponent() = default;

void FirmwarePropertyComponent::resized()
{
    juce::TextPropertyComponent::resized();

    updateButton.setBounds (295, 0, 70, getHeight());
    revertButton.setBounds (370, 0, 70, getHeight());
}
