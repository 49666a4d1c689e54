// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/channels/MeterComponent.h"
#include "ui/look/CustomLookAndFeel.h"

class Controller;

/**
    One input or output channel inside its channel group: the channel's name, the
    controls its type offers (added by the input and output strips), a readout of the
    meter value and the level meter below. A collapsed group shrinks it to a 10-pixel
    meter bar.

    Every strip is a look and feel of its own, which its gain box draws with.
*/
class ChannelComponent : public juce::Component
    , public CustomLookAndFeel
    , private juce::Timer
{
public:
    ChannelComponent (int channel, int channelType, float fullScale, float meterMaximum, juce::String name,
                      Controller* controller);
    ~ChannelComponent() override;

    /** The default meter unit of a channel type. */
    static int getDefaultUnit (int channelType) noexcept;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Takes the label colour of the channel type for the name and the readout. */
    void lookAndFeelChanged() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Full size, or collapsed to the meter alone. */
    virtual void setExpanded (bool shouldBeExpanded);

    //==============================================================================
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    //==============================================================================
    int getChannel() const noexcept { return channel; }
    int getChannelType() const noexcept { return channelType; }
    const juce::String& getChannelName() const noexcept { return name; }
    bool isExpanded() const noexcept { return expanded; }
    bool isHighlighted() const noexcept { return highlighted; }

    /** Shows the meter value at the right of the header row. */
    juce::Label readout;

    /** Receives the readings, the unit and the mode from the channel group. */
    MeterComponent meter;

    /** The colour of the name and the readout; the group header uses it too. */
    juce::Colour labelColour;

protected:
    /** The current font made bold, as the name and the switch labels use it. */
    static juce::Font boldFont (const juce::Graphics& g);

    /** The controls' row: "ControlY" of the strip's height, rounded. */
    int getControlY() const;

    /** Whether a node of the strip is still in the session's tree. Once another unit's
        read has refilled the tree, the strips of the unit before show until the read's
        announcement builds them again; what they set must then reach no unit. */
    bool isOfTheSession (const juce::ValueTree& node) const;

    const int channel;
    const juce::String name;
    const int channelType;
    Controller* const controller;
    bool highlighted = false;
    bool expanded = true;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelComponent)
};
