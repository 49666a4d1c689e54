// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The chevron of a channel group's header: pointing down while the group is
    expanded (the button is on), pointing right while it is collapsed. A click
    toggles it.
*/
class ExpandButton : public juce::Button
{
public:
    explicit ExpandButton (const juce::String& name);
    ~ExpandButton() override;

    /** Added to the chevron's rotation, in radians. */
    float rotation = 0.0f;

    /** A skin section and key for the chevron's colour; white while either is empty. */
    juce::String colourSection, colourKey;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExpandButton)
};
