// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    The "Options" tab: a property panel in the left half with the sections "Device",
    "Clock" and "Control panel", and the maker's logo in the bottom right corner.

    Its rows edit the settings, the session tree or the unit directly. They are
    rebuilt from the current unit by deviceChanged(), which the main content runs on
    every change of the session; the page is hidden while no unit is connected.
*/
class SettingsComponent : public juce::Component
{
public:
    /** Builds the panel and the logo; the rows come with the first deviceChanged(). */
    explicit SettingsComponent (Controller& controller);
    ~SettingsComponent() override;

    /** The page's background and, while a unit is connected, the logo 20 pixels from
        the right and bottom edges. */
    void paint (juce::Graphics& g) override;

    /** The panel over the left half, 10 pixels in from the top, left and bottom. */
    void resized() override;

    /** Shows the page when a unit is connected and rebuilds every row for the current
        unit; otherwise hides it and keeps the rows. */
    void deviceChanged();

    juce::PropertyPanel panel;
    juce::Array<juce::Value> moduleTexts;
    juce::Value versionText;
    Controller& controller;
    std::unique_ptr<juce::Drawable> logo;

    /** Runs the firmware commands of the "Firmware" row's buttons: the Commander's.
        Rows built while there is none leave those buttons disabled. */
    juce::ApplicationCommandManager* commandManager;

private:
    juce::Array<juce::PropertyComponent*> makeDeviceRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
