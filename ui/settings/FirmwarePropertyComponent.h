// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The "Firmware" row of the settings page: the unit's firmware version as text,
    with "Update" and "Revert" buttons that run the firmware commands.

    The buttons run the "Download firmware" and "Revert firmware" commands, follow
    their enabled state and take their tooltips from them. Without a command manager
    they stay disabled.
*/
class FirmwarePropertyComponent : public juce::TextPropertyComponent
{
public:
    /** A row bound to the version text; the buttons trigger their commands through
        the command manager, when there is one. */
    FirmwarePropertyComponent (const juce::Value& versionText, juce::ApplicationCommandManager* commandManager);
    ~FirmwarePropertyComponent() override;

    /** The text field in the content area, then "Update" at x 295 and "Revert" at x 370. */
    void resized() override;

    juce::TextButton updateButton { "Update" };
    juce::TextButton revertButton { "Revert" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwarePropertyComponent)
};
