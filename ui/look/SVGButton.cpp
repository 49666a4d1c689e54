// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/SVGButton.h"

#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/look/Skin.h"

namespace
{
// Takes the stored int back to its ARGB bits through the unsigned cast: 0xff666666 is held as
// -10066330 and comes out as the same grey. A missing section or key gives 0, which is transparent
// black.
juce::Colour sectionColour (const juce::ValueTree& section, const juce::Identifier& key)
{
    return juce::Colour (static_cast<juce::uint32> (getSkinProperty (section, key)));
}
} // namespace

//==============================================================================
SVGButton::SVGButton (const juce::String& name, Icons* iconsToUse)
    : juce::Button (name)
    , icons (iconsToUse)
{
    // Read once, at construction: changing the flag in the shared record later does not affect
    // buttons that already exist.
    setBufferedToImage (icons != nullptr && icons->bufferedToImage);
}

SVGButton::~SVGButton() = default;

void SVGButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (icons == nullptr)
        return;

    if (isEnabled())
    {
        // A toggled button without an iconOn gets null here and falls through to the faded icon at
        // the end.
        auto* drawable = getToggleState() ? icons->iconOn.get() : icons->icon.get();

        if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        {
            const auto& id = ids();
            drawBackground (g, sectionColour (icons->section, id.ButtonOutlineColor),
                            sectionColour (icons->section, shouldDrawButtonAsDown ? id.ButtonDownColor : id.ButtonOverColor));
        }

        if (drawable != nullptr)
        {
            drawIcon (g, *drawable, 1.0f);
            return;
        }
    }

    if (icons->icon != nullptr)
        drawIcon (g, *icons->icon, 0.2f);
}

void SVGButton::drawIcon (juce::Graphics& g, juce::Drawable& drawable, float opacity)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto scale = icons->scale;
    // Centres the scaled icon: at scale 0.8 a 50 x 40 button gives a 40 x 32 area at (5, 4).
    const juce::Rectangle<float> area ((w - scale * w) / 2.0f, (h - scale * h) / 2.0f, scale * w, scale * h);

    drawable.drawWithin (g, area, juce::RectanglePlacement::centred, opacity);
}

void SVGButton::drawBackground (juce::Graphics& g, juce::Colour outline, juce::Colour fill)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto inset = 0.05f * h;

    g.setColour (outline);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 0.1f * h);

    g.setColour (fill);
    // The inner rectangle is square-cornered yet stays within the rounded outline: at height 40
    // the inset is 2 and the radius 4, so its corner is about 2.8 from the arc's centre. The
    // limits at 0 keep a very narrow button from getting a negative width.
    g.fillRect (juce::Rectangle<float> (inset, inset, juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset)));
}

//==============================================================================
std::unique_ptr<juce::Drawable> createIconDrawable (const char* svgText)
{
    // The icons draw in the colours of the skin's "TEDS" section, which the copy
    // buttons' shared record names as well.
    const auto& id = ids();
    const auto section = getSkin().getChildWithName (TEDS::ids().TEDS);
    const auto base = sectionColour (section, id.ButtonBaseColor);
    const auto highlight = sectionColour (section, id.ButtonHighlightColor);
    const auto lowlight = sectionColour (section, id.ButtonLowlightColor);
    const auto down = sectionColour (section, id.ButtonDownColor);

    if (svgText == nullptr || *svgText == 0)
        return {};

    auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (svgText));

    if (xml == nullptr)
        return {};

    auto drawable = juce::Drawable::createFromSVG (*xml);

    if (drawable != nullptr)
    {
        // The replacements run in order on one drawable, so a skin colour equal to a later
        // placeholder would be replaced again. The colours are copied in, and a later skin change
        // needs a new drawable.
        drawable->replaceColour (juce::Colour (0xff6abd45), base);
        drawable->replaceColour (juce::Colour (0xffb9529f), highlight);
        drawable->replaceColour (juce::Colour (0xffdceb23), lowlight);
        drawable->replaceColour (juce::Colour (0xffabcdef), down);
    }

    return drawable;
}
