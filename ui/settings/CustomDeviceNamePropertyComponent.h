// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/CalibrationFlashBlock.h"
#include "device/TyxXUInterface.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The "Custom name" row of the settings page: an editor for the unit's custom name
    with "Write" and "Reset" buttons, each of which asks before it writes the unit's
    flash.

    The row keeps the unit it was built for. The new name shows in the window title
    and the unit box only after the next session change.
*/
class CustomDeviceNamePropertyComponent : public juce::PropertyComponent
{
public:
    /** The longest name the editor takes: what the unit stores. Each character is one
        from the blank to the tilde, so one byte, and nothing typed is cut off. */
    static constexpr int maximumLength = CalibrationFlashBlock::maxNameBytes;

    explicit CustomDeviceNamePropertyComponent (TyxXUInterface::Ptr unit);
    ~CustomDeviceNamePropertyComponent() override;

    /** The editor in the content area, less 140 pixels; the buttons right of it. */
    void resized() override;

    /** Shows the unit's custom name and enables the buttons that can act on it. */
    void refresh() override;

    /** Asks, then writes the editor's text as the unit's name; nothing when the text
        is the name the unit has. */
    void writeCustomName();

    /** Asks, then erases the unit's name. */
    void resetCustomName();

    TyxXUInterface::Ptr unit;
    juce::TextEditor editor;
    juce::TextButton writeButton { "Write" };
    juce::TextButton resetButton { "Reset" };

private:
    void askThenWrite (const juce::String& question, const juce::String& action, bool erase,
                       const juce::String& successText);
    void write (const juce::String& name, const juce::String& successText);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomDeviceNamePropertyComponent)
};
