// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/InputChannelComponent.h"

#include "app/Controller.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/teds/TEDSComponent.h"

namespace
{
// Each gain is both the text and the item ID in the gain box, so the selected ID can go to the
// session as it is. None may be 0, which a ComboBox reserves for no selection.
constexpr int gains[] = { 1, 10, 100 };

// Headphone monitor selection as the session stores it.
constexpr int leftSelect = 1;
constexpr int rightSelect = 2;
} // namespace

//==============================================================================
InputChannelComponent::HeadphoneSelectToggle::HeadphoneSelectToggle() = default;
InputChannelComponent::HeadphoneSelectToggle::~HeadphoneSelectToggle() = default;

void InputChannelComponent::HeadphoneSelectToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    // The track is 25 wide and centred, and the labels share what is left. At a width of 150 it
    // runs from 62.5 to 87.5, LEFT ends at 52.5 and RIGHT spans 97.5 to 150.
    const auto x0 = (width - 25.0f) / 2.0f;
    const auto middle = height / 2.0f;
    const auto on = getToggleState();

    g.setColour (getLookAndFeel().findColour (juce::Slider::trackColourId));
    juce::Path track;
    track.startNewSubPath (x0, middle);
    track.lineTo (x0 + 25.0f, middle);
    g.strokePath (track, juce::PathStrokeType (height / 4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Half the height, cut to a whole number and capped at 12: a height of 22 gives 11.
    const auto diameter = static_cast<float> (juce::jmin (static_cast<int> (height / 2.0f), 12));
    g.setColour (getLookAndFeel().findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre ({ on ? x0 + 25.0f : x0, middle }));

    const juce::Colour dim (0xff999999);
    g.setFont (g.getCurrentFont().boldened());
    g.setColour (on ? dim : juce::Colours::white);
    g.drawText ("LEFT", juce::Rectangle<float> (0.0f, 0.0f, x0 - 10.0f, height), juce::Justification::centredRight);
    g.setColour (on ? juce::Colours::white : dim);
    g.drawText ("RIGHT", juce::Rectangle<float> (x0 + 35.0f, 0.0f, x0 - 10.0f, height), juce::Justification::centredLeft);
}

//==============================================================================
InputChannelComponent::InputChannelComponent (int channelNumber, int type, float fullScale, float meterMaximum,
                                              juce::String channelName, Controller* controllerToUse)
    : ChannelComponent (channelNumber, type, fullScale, meterMaximum, std::move (channelName), controllerToUse)
{
    auto& session = controller->session;
    inputTree = session.getInputTree (channel);

    if (auto unit = controller->interfaces.getCurrentDevice())
    {
        // The running total passes the channel number at the module that holds it. With modules of
        // 2 and 4 inputs, channel 3 is not below 2 but is below 6, so it is in the second. A
        // channel beyond the last input leaves moduleSlot at -1.
        int total = 0;

        for (auto* module : unit->modules)
        {
            total += module->numInputs;

            if (total > channel)
            {
                moduleSlot = module->slot;
                break;
            }
        }
    }

    // The node is found by slot: positions under "Modules" skip slots that add none.
    if (moduleSlot >= 0)
        moduleTree = session.getModuleTreeForSlot (moduleSlot);

    moduleIndex = moduleTree.isValid() ? moduleTree.getParent().indexOf (moduleTree) : -1;

    if (channelType == ChannelType::micInput)
    {
        tedsButton.onClick = [this]
        {
            if (isOfTheSession (inputTree))
                TEDSComponent::showForInput (*controller, channel, name, tedsButton);
        };
        addAndMakeVisible (tedsButton);

        ccpButton.setClickingTogglesState (true);
        // The button has already toggled when onClick runs, so this sends the new state.
        ccpButton.onClick = [this]
        {
            if (isOfTheSession (inputTree))
                controller->session.setConstantCurrent (channel, ccpButton.getToggleState());
        };
        ccpButton.setTooltip ("Enable constant current power");
        addAndMakeVisible (ccpButton);

        for (auto gain : gains)
            gainBox.addItem (juce::String (gain) + "x", gain);

        gainBox.setLookAndFeel (this);
        gainBox.onChange = [this]
        {
            if (isOfTheSession (inputTree))
                controller->session.setMicGain (channel, gainBox.getSelectedId());

            meter.updateRange();
        };
        gainBox.setTooltip ("Set input gain");
        addAndMakeVisible (gainBox);
    }
    else if (channelType == ChannelType::headphoneVoltageMonitor || channelType == ChannelType::headphoneCurrentMonitor)
    {
        headphoneToggle.onClick = [this]
        {
            if (isOfTheSession (inputTree))
                controller->session.setHeadphoneSelect (moduleSlot, headphoneToggle.getToggleState() ? rightSelect : leftSelect);
        };
        addAndMakeVisible (headphoneToggle);
    }

    // Replays the stored properties through the listener callback, so the controls start out as
    // the session has them. An invalid tree has no properties and leaves them at their defaults.
    for (int i = 0; i < inputTree.getNumProperties(); ++i)
        valueTreePropertyChanged (inputTree, inputTree.getPropertyName (i));

    for (int i = 0; i < moduleTree.getNumProperties(); ++i)
        valueTreePropertyChanged (moduleTree, moduleTree.getPropertyName (i));

    // Listeners belong to the ValueTree object and not to the data it refers to, so they are
    // registered on the members; a temporary copy would take them with it.
    inputTree.addListener (this);
    moduleTree.addListener (this);
}

InputChannelComponent::~InputChannelComponent()
{
    // The box uses this strip as its look and feel and, being a member, is destroyed only after
    // this body, so the link is cut first.
    gainBox.setLookAndFeel (nullptr);
}

// Both trees report here, and a listener also hears of changes in child trees. The sender is
// therefore ignored and each value is read from the member tree that holds it.
void InputChannelComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    const auto& id = ids();

    if (property == id.MicGain)
    {
        const int gain = inputTree.getProperty (id.MicGain);
        // Without notification onChange stays silent; otherwise a value just read would be set in
        // the session again.
        gainBox.setSelectedId (gain, juce::dontSendNotification);
    }
    else if (property == id.ConstantCurrent)
    {
        ccpButton.setToggleState (inputTree.getProperty (id.ConstantCurrent), juce::dontSendNotification);
    }
    else if (property == id.HeadphoneImpedanceSelect)
    {
        const int select = moduleTree.getProperty (id.HeadphoneImpedanceSelect);
        // Anything but rightSelect shows LEFT, including the 0 that a missing property yields.
        headphoneToggle.setToggleState (select == rightSelect, juce::dontSendNotification);
    }
}

void InputChannelComponent::paint (juce::Graphics& g)
{
    ChannelComponent::paint (g);
}

void InputChannelComponent::resized()
{
    ChannelComponent::resized();

    const auto y = getControlY();
    // The microphone controls stand side by side at 90 to 135, 140 to 210 and 215 to 260. The
    // headphone switch at 99 to 249 shares that room, as the constructor adds only one of the two
    // sets.
    tedsButton.setBounds (90, y, 45, 22);
    gainBox.setBounds (tedsButton.getRight() + 5, y, 70, 22);
    ccpButton.setBounds (gainBox.getRight() + 5, y, 45, 22);
    headphoneToggle.setBounds (99, gainBox.getY(), 150, gainBox.getHeight());
}

void InputChannelComponent::setExpanded (bool shouldBeExpanded)
{
    ChannelComponent::setExpanded (shouldBeExpanded);

    // No check of the channel type is needed: a control the constructor did not add has no parent,
    // so making it visible shows nothing.
    for (auto* control : { static_cast<juce::Component*> (&tedsButton), static_cast<juce::Component*> (&gainBox),
                           static_cast<juce::Component*> (&ccpButton), static_cast<juce::Component*> (&headphoneToggle) })
        control->setVisible (shouldBeExpanded);
}
