// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/modules/ComboModuleLabels.h"

#include "ids/Ids.h"
#include "ui/look/Skin.h"

// Turns byte values into text and gives labels the page's colours; neither function keeps state.
// Padding only adds digits, never cuts them, and a negative value shows as two's complement: -1
// gives "FFFFFFFF".
juce::String formatHexByte (int value)
{
    return juce::String::toHexString (value).toUpperCase().paddedLeft ('0', 2);
}

void styleComboModuleLabel (juce::Label& label, juce::Justification justification)
{
    const auto& id = ids();
    label.setColour (juce::Label::textColourId, getSkinColour (id.ComboModule, id.LabelTextColor));
    label.setColour (juce::Label::backgroundColourId, getSkinColour (id.ComboModule, id.LabelBackgroundColor));
    label.setJustificationType (justification);
}
