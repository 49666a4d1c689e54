// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/ChannelComponent.h"

#include "app/Controller.h"

#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"

#include <cmath>

// Draws one channel strip and places its parts, either in full or as a bare meter. The channel
// type picks the meter's first unit here and the label colour in lookAndFeelChanged, which must
// run before the first paint because the constructor leaves that colour unset. setExpanded only
// records the form; resized places the meter and readout to suit it, and paint fits the name above
// the meter.
ChannelComponent::ChannelComponent (int channelNumber, int type, float fullScale, float meterMaximum,
                                    juce::String channelName, Controller* controllerToUse)
    : meter (&readout, fullScale, meterMaximum, type, getDefaultUnit (type))
    , channel (channelNumber)
    , name (std::move (channelName))
    , channelType (type)
    , controller (controllerToUse)
{
    meter.setUnit (getDefaultUnit (type));
    meter.updateRange();
    // Mouse events over the meter go to the strip behind it, so moving onto the meter does not end
    // the hover.
    meter.setInterceptsMouseClicks (false, false);
    meter.lookAndFeelChanged();

    readout.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (readout);
    addAndMakeVisible (meter);
}

ChannelComponent::~ChannelComponent() = default;

int ChannelComponent::getDefaultUnit (int type) noexcept
{
    // Indexed by channel type, so the order must follow the type numbers: type 3 gives milliamps.
    static constexpr int units[] = { MeterUnit::volts, MeterUnit::dBFS, MeterUnit::volts, MeterUnit::milliamps,
                                     MeterUnit::dBFS, MeterUnit::dBFS, MeterUnit::dBFS, MeterUnit::volts,
                                     MeterUnit::dBFS, MeterUnit::dBFS, MeterUnit::volts, MeterUnit::volts };

    // A type outside the table, such as -1 or 12, gets dBFS instead of a read past the array.
    return juce::isPositiveAndBelow (type, (int) std::size (units)) ? units[type] : MeterUnit::dBFS;
}

//==============================================================================
void ChannelComponent::mouseEnter (const juce::MouseEvent&)
{
    highlighted = true;
    startTimer (100);
    repaint();
}

void ChannelComponent::mouseExit (const juce::MouseEvent&)
{
    timerCallback();
    stopTimer();
}

void ChannelComponent::timerCallback()
{
    // Entering a child is not leaving the strip.
    if (isMouseOver (true))
        return;

    highlighted = false;
    repaint();
}

void ChannelComponent::lookAndFeelChanged()
{
    const auto& id = ids();
    // A type that no test below matches keeps the analog output colour. The digital types are
    // tested first, so the range test cannot claim one whose number lies below amplifierOutput.
    const juce::Identifier* key = &id.AnalogOutLabelColor;

    if (channelType == ChannelType::digitalBusInput || channelType == ChannelType::tdmInput)
        key = &id.DigitalInLabelColor;
    else if (channelType == ChannelType::digitalBusOutput || channelType == ChannelType::tdmOutput)
        key = &id.DigitalOutLabelColor;
    else if (channelType >= 0 && channelType < ChannelType::amplifierOutput)
        key = &id.AnalogInLabelColor;

    labelColour = getSkinColour (id.Channel, *key);
    readout.setColour (juce::Label::textColourId, labelColour);
}

juce::Font ChannelComponent::boldFont (const juce::Graphics& g)
{
    return g.getCurrentFont().boldened();
}

int ChannelComponent::getControlY() const
{
    // Without ControlY in the skin the row sits at the top; a ControlY of 0.25 puts it at y 15 in
    // a strip 60 pixels high.
    const double controlY = getSkin().getChildWithName (ids().Channel).getProperty (ids().ControlY, 0.0);
    return juce::roundToInt (getHeight() * controlY);
}

void ChannelComponent::paint (juce::Graphics& g)
{
    const auto& id = ids();
    g.fillAll (getSkinColour (id.Channel, highlighted ? id.HighlightColor : id.BackgroundColor));

    if (expanded)
    {
        g.setColour (labelColour);
        g.setFont (boldFont (g));
        g.drawText (name, getSkinInt (id.Channel, id.LabelX), 0, 80, meter.getY(), juce::Justification::centredLeft, true);
    }
}

void ChannelComponent::resized()
{
    if (! expanded)
    {
        meter.setBounds (getLocalBounds());
        return;
    }

    const auto& id = ids();
    const auto section = getSkin().getChildWithName (id.Channel);
    const auto meterY = getSkinProperty (section, id.MeterY);
    const auto readoutWidth = getSkinProperty (section, id.ReadoutWidth);
    const double fontScale = section.getProperty (id.ReadoutFontScale, 0.0);

    meter.setBounds (4, meterY, getWidth() - 8, getSkinProperty (section, id.MeterHeight));

    // Read after the meter is placed, since its top sets the readout's height: with MeterY 24 the
    // readout is 20 high, from y 2 to 22, and a ReadoutFontScale of 0.7 gives a 14-pixel font.
    const auto readoutHeight = meter.getY() - 4;
    readout.setBounds (getWidth() - readoutWidth - 5, 2, readoutWidth, readoutHeight);
    readout.setFont (juce::Font (static_cast<float> (fontScale * readoutHeight)));
}

void ChannelComponent::setExpanded (bool shouldBeExpanded)
{
    expanded = shouldBeExpanded;
    meter.setShowScale (shouldBeExpanded);
    readout.setVisible (shouldBeExpanded);
}

//==============================================================================
void ChannelComponent::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height));

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, 3.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // Half a pixel in, the one-pixel outline lies wholly inside the box.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 3.0f, 1.0f);

    const auto half = static_cast<float> (height / 2);
    const auto tipX = static_cast<float> (width - 13);

    juce::Path arrow;
    arrow.startNewSubPath (static_cast<float> (width - 20), half - 2.0f);
    arrow.lineTo (tipX, half + 3.0f);
    arrow.lineTo (static_cast<float> (width - 6), half - 2.0f);
    // Shrinks the arrow about its tip's column: in a box 100 wide it spans x 82.1 to 91.9 instead
    // of 80 to 94.
    arrow.applyTransform (juce::AffineTransform::scale (0.7f, 0.7f, tipX, half));

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

void ChannelComponent::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 22 pixels short of the right edge, which keeps the text clear of the arrow.
    label.setBounds (1, 1, box.getWidth() - 23, box.getHeight() - 2);
    label.setJustificationType (juce::Justification::centredRight);
    label.setFont (getComboBoxFont (box));
}

bool ChannelComponent::isOfTheSession (const juce::ValueTree& node) const
{
    // A node at any depth below the tree counts; the tree itself and an invalid node do not. The
    // strip must have a controller.
    return node.isAChildOf (controller->session.tree);
}
