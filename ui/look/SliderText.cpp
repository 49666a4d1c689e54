// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/SliderText.h"

std::optional<double> SliderText::parse (const juce::String& text, const juce::String& prefix)
{
    auto t = text.trim();

    if (prefix.isNotEmpty() && t.startsWithIgnoreCase (prefix))
        t = t.substring (prefix.length()).trimStart();

    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();

    // The characters the framework itself reads as a number; without a digit there is none.
    const auto number = t.initialSectionContainingOnly ("0123456789.,-");

    if (! number.containsAnyOf ("0123456789"))
        return std::nullopt;

    return number.getDoubleValue();
}

void SliderText::keepValueWithoutNumber (juce::Slider& slider)
{
    slider.valueFromTextFunction = [&slider] (const juce::String& text)
    { return parse (text).value_or (slider.getValue()); };
}
