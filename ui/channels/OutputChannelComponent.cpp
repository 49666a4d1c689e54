// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/OutputChannelComponent.h"

#include "app/Controller.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/look/SliderText.h"

// Builds an output's channel strip on top of ChannelComponent and ties a peak limit slider to that
// output's tree in the session. A drag travels from the slider to the session; a property change
// in the tree travels back through valueTreePropertyChanged. The slider is a member for every
// channel type but becomes a child only for amplifier, line and headphone outputs, so the other
// methods test its parent to tell the two cases apart.
OutputChannelComponent::OutputChannelComponent (int channelNumber, int type, float fullScale, float meterMaximum,
                                                juce::String channelName, Controller* controllerToUse)
    : ChannelComponent (channelNumber, type, fullScale, meterMaximum, std::move (channelName), controllerToUse)
{
    outputTree = controller->session.getOutputTree (channel);

    if (channelType == ChannelType::amplifierOutput || channelType == ChannelType::lineOutput || channelType == ChannelType::headphoneOutput)
    {
        limitSlider.setRange (0.0, static_cast<double> (fullScale), 0.01);
        limitSlider.setTextValueSuffix (" Vpk");
        SliderText::keepValueWithoutNumber (limitSlider);
        limitSlider.onValueChange = [this]
        {
            if (isOfTheSession (outputTree))
                controller->session.setOutputLimit (channel, limitSlider.getValue());
        };
        limitSlider.setTooltip ("Peak output level limit");
        addAndMakeVisible (limitSlider);
    }

    // Registering a listener reports nothing about properties already there, so they are replayed
    // by hand. This comes after setRange because a slider clamps its value to the range it has at
    // that moment.
    for (int i = 0; i < outputTree.getNumProperties(); ++i)
        valueTreePropertyChanged (outputTree, outputTree.getPropertyName (i));

    outputTree.addListener (this);
}

OutputChannelComponent::~OutputChannelComponent() = default;

void OutputChannelComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Without dontSendNotification this would fire onValueChange and write the value just received
    // back to the session.
    if (property == ids().OutputLimitVolts)
        limitSlider.setValue (outputTree.getProperty (property), juce::dontSendNotification);
}

void OutputChannelComponent::lookAndFeelChanged()
{
    ChannelComponent::lookAndFeelChanged();

    const auto colour = readout.findColour (juce::Label::textColourId);
    limitSlider.setColour (juce::Slider::thumbColourId, colour);
    limitSlider.setColour (juce::Slider::trackColourId, colour);
}

void OutputChannelComponent::paint (juce::Graphics& g)
{
    ChannelComponent::paint (g);

    // A collapsed strip hides the slider, and its caption goes with it.
    if (limitSlider.isVisible() && limitSlider.getParentComponent() == this)
    {
        // Small enough to fit its 28 pixels whatever the system's default face.
        g.setColour (juce::Colours::white);
        g.setFont (g.getCurrentFont().withHeight (11.0f));
        // With the slider at x = 108, the caption covers 80 to 108.
        g.drawText ("MAX", limitSlider.getX() - 28, limitSlider.getY(), 28, limitSlider.getHeight(),
                    juce::Justification::centredLeft);
    }
}

void OutputChannelComponent::resized()
{
    ChannelComponent::resized();
    limitSlider.setBounds (108, getControlY(), 190, 22);
}

void OutputChannelComponent::setExpanded (bool shouldBeExpanded)
{
    ChannelComponent::setExpanded (shouldBeExpanded);

    if (limitSlider.getParentComponent() == this)
        limitSlider.setVisible (shouldBeExpanded);
}
