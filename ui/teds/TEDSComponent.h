// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/teds/TEDSTreeComponent.h"

#include <memory>

class Controller;

/**
    The TEDS view: the data sheet read from one microphone input, decoded, under the
    channel's name and the heading "TEDS IEEE 1451.4", with the switch "Show inverse
    values" below the list. It shows what was read when it was made and keeps no link
    to the unit; only the show-inverse setting is shared, live, with the settings and
    every other view.
*/
class TEDSComponent : public juce::Component
{
public:
    /** The view of one data block. showInverseSetting is the setting
        "ShowInverseUnits", bound two ways to the switch. Without a TEDS memory (every
        bit of the block is 1) the view has no list and says so. */
    TEDSComponent (const juce::String& channelName, const juce::MemoryBlock& data, const juce::Value& showInverseSetting);
    ~TEDSComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The "TEDS" button's action: reads the data sheet of the input from the current
        unit and shows it in a call-out box pointing at the button. A failed request
        shows the error in a warning box instead; without a current unit nothing
        happens. Message thread only: the request blocks it while it runs. */
    static void showForInput (Controller& controller, int channel, const juce::String& channelName, juce::Component& button);

    /** The size the view is made with. */
    static constexpr int defaultWidth = 425, defaultHeight = 500;

    /** The decoded tree; without children when the block had no device. */
    juce::ValueTree tedsTree;

    std::unique_ptr<TEDSTreeComponent> treeComponent;
    juce::ToggleButton inverseToggle { "Show inverse values" };

    /** Shows a cut name whole: the view has a window of its own. */
    juce::TooltipWindow tooltips { this, 700 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TEDSComponent)
};
