// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

//==============================================================================
/**
    What a typed text in a slider's box means.

    The framework reads a text without a number as 0, which puts most sliders at their
    minimum (0 V for an output limit, a threshold that trips at once). Here a text
    without a number leaves the value as it was, and a slider that shows its value
    behind a word ("Bit 5") also takes that form back. A number outside the range is
    limited to it by the slider.
*/
struct SliderText
{
    /** The number the text begins with, after an optional prefix (case ignored) and
        a "+"; nothing when it begins with no number. */
    static std::optional<double> parse (const juce::String& text, const juce::String& prefix = {});

    /** Makes a slider keep its value when the typed text holds no number. */
    static void keepValueWithoutNumber (juce::Slider& slider);
};
