// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    A button drawn as an icon, with a rounded background while the mouse is over it
    or it is held down. Its icons and the skin section of its colours live in a
    record that many buttons share; a disabled button shows its icon faded.
*/
class SVGButton : public juce::Button
{
public:
    /** What a family of buttons draws. */
    struct Icons
    {
        /** The skin section whose "Button..." colours the buttons use. */
        juce::ValueTree section;

        std::unique_ptr<juce::Drawable> icon;

        /** Drawn instead of icon while the button is toggled on; may be null. */
        std::unique_ptr<juce::Drawable> iconOn;

        /** The icon's share of the button's size. */
        float scale = 1.0f;

        bool bufferedToImage = false;
    };

    /** The icons are shared and not owned; they must outlive the button. */
    SVGButton (const juce::String& name, Icons* icons);
    ~SVGButton() override;

    /** A rounded rectangle in the outline colour, filled inside with the fill colour. */
    void drawBackground (juce::Graphics& g, juce::Colour outline, juce::Colour fill);

    Icons* const icons;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void drawIcon (juce::Graphics& g, juce::Drawable& drawable, float opacity);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SVGButton)
};

//==============================================================================
/** A drawable of an SVG icon whose placeholder colours are replaced by the "TEDS"
    skin section's button colours: 0xff6abd45 by "ButtonBaseColor", 0xffb9529f by
    "ButtonHighlightColor", 0xffdceb23 by "ButtonLowlightColor" and 0xffabcdef by
    "ButtonDownColor". Null for no text or text that is not SVG.
*/
std::unique_ptr<juce::Drawable> createIconDrawable (const char* svgText);
