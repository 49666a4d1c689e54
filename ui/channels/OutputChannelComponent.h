// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/channels/ChannelComponent.h"

/**
    The strip of one output. Amplifier, line and headphone outputs have the peak
    output level limit slider, in volts; digital outputs only their meter.
*/
class OutputChannelComponent : public ChannelComponent
    , private juce::ValueTree::Listener
{
public:
    OutputChannelComponent (int channel, int channelType, float fullScale, float meterMaximum, juce::String name,
                            Controller* controller);
    ~OutputChannelComponent() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void setExpanded (bool shouldBeExpanded) override;

    /** The tree of this output in the session. */
    juce::ValueTree outputTree;

    juce::Slider limitSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputChannelComponent)
};
