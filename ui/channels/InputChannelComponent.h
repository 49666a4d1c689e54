// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/channels/ChannelComponent.h"

/**
    The strip of one input. A microphone input has the "TEDS" button, the gain box
    and the "CCP" button; a headphone monitor input has the LEFT/RIGHT switch; other
    inputs only their meter.

    Each control calls the session's setter; a change of the session tree (a read or
    a loaded file) moves the control without sending anything.
*/
class InputChannelComponent : public ChannelComponent
    , private juce::ValueTree::Listener
{
public:
    /** The headphone monitor switch: off is LEFT, on is RIGHT. */
    class HeadphoneSelectToggle : public juce::ToggleButton
    {
    public:
        HeadphoneSelectToggle();
        ~HeadphoneSelectToggle() override;

        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadphoneSelectToggle)
    };

    InputChannelComponent (int channel, int channelType, float fullScale, float meterMaximum, juce::String name,
                           Controller* controller);
    ~InputChannelComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void setExpanded (bool shouldBeExpanded) override;

    /** The tree of this input in the session, and of its module (invalid when none). */
    juce::ValueTree inputTree, moduleTree;

    /** The slot of the module that holds the input, -1 when there is none. */
    int moduleSlot = -1;

    /** The position of moduleTree among the "Modules" children, -1 when invalid. */
    int moduleIndex = -1;

    juce::TextButton tedsButton { "TEDS", "TEDS" };
    juce::ComboBox gainBox;
    juce::TextButton ccpButton { "CCP", "CCP" };
    HeadphoneSelectToggle headphoneToggle;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputChannelComponent)
};
