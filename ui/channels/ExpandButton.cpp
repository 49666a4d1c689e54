// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/ExpandButton.h"

#include "ui/look/Skin.h"

// Draws a single chevron shape and turns it to suit the toggle state, looking up colour and
// rotation afresh on each paint, so a change to those public fields shows at the next repaint.
ExpandButton::ExpandButton (const juce::String& name)
    : juce::Button (name)
{
    setClickingTogglesState (true);
}

ExpandButton::~ExpandButton() = default;

void ExpandButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    auto colour = juce::Colours::white;

    if (colourSection.isNotEmpty() && colourKey.isNotEmpty())
        colour = getSkinColour (juce::Identifier (colourSection), juce::Identifier (colourKey));

    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // At most 8 by 5, less in a smaller button. In a 20 by 20 button it spans x 6 to 14 and y 7.5
    // to 12.5.
    const auto box = juce::Rectangle<float> (juce::jmin (8.0f, w), juce::jmin (5.0f, h)).withCentre ({ w * 0.5f, h * 0.5f });

    // Drawn pointing up, then turned: down when on, right when off.
    juce::Path chevron;
    chevron.startNewSubPath (box.getBottomLeft());
    chevron.lineTo (box.getCentreX(), box.getY());
    chevron.lineTo (box.getBottomRight());

    // Positive angles turn clockwise on screen, as y grows downwards: a quarter turn takes up to
    // right, a half turn takes up to down.
    const auto angle = (getToggleState() ? juce::MathConstants<float>::pi : juce::MathConstants<float>::halfPi) + rotation;
    chevron.applyTransform (juce::AffineTransform::rotation (angle, box.getCentreX(), box.getCentreY()));

    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (2.0f));

    if (shouldDrawButtonAsHighlighted)
        g.drawRect (getLocalBounds(), 1);
}
