// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/CustomLookAndFeel.h"

#include "ids/Ids.h"
#include "ui/look/FocusedCaretComponent.h"
#include "ui/look/Skin.h"

// Recolours the stock V4 look for the whole panel and adjusts a few of its layout, font and caret
// hooks. The constructor runs after the base has filled in its light scheme, so each setColour
// replaces one entry and ids not named here keep the light scheme's colour. Menus, buttons, combo
// boxes and tabs take skin colours, while most other entries are constants. The overrides are
// called by the framework as widgets need them and keep no state of their own.
CustomLookAndFeel::CustomLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme())
{
    const auto& id = ids();
    const auto section = getSkin().getChildWithName (id.MainWindow);
    // The skin value is read as a 32-bit ARGB number, alpha in the top byte: a skin colour must
    // carry ff there to be opaque. The lambda refers to the local section, so it must not outlive
    // the constructor.
    const auto skin = [&section] (const juce::Identifier& key)
    {
        return juce::Colour (static_cast<juce::uint32> (getSkinProperty (section, key)));
    };

    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PropertyComponent::labelTextColourId, juce::Colour (0xffffffff));
    setColour (juce::PropertyComponent::backgroundColourId, juce::Colour (0xff000000));
    // Alpha 00 makes the outline fully transparent, whatever the other three bytes say.
    setColour (juce::BooleanPropertyComponent::outlineColourId, juce::Colour (0x00ffffff));
    setColour (juce::BooleanPropertyComponent::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::TextPropertyComponent::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextPropertyComponent::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::TextPropertyComponent::textColourId, juce::Colour (0xffffffff));
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xff555555));
    // findColour gives the track colour as it stands now, from the light scheme. The thumb gets a
    // copy, so a track colour set further down would not reach it.
    setColour (juce::Slider::thumbColourId, findColour (juce::Slider::trackColourId));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0xff00ffff));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffffffff));
    setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xffffffff));
    setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffe0ffff));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff00ffff));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    // Black, because selected text sits on the bright cyan highlight, where the white used for
    // normal text would be hard to read.
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff000000));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::backgroundColourId, skin (id.MenuBackgroundColor));
    setColour (juce::PopupMenu::textColourId, skin (id.MenuTextColor));
    setColour (juce::TextButton::buttonColourId, skin (id.ButtonBaseColor));
    setColour (juce::TextButton::buttonOnColourId, skin (id.ButtonOnColor));
    setColour (juce::TextButton::textColourOffId, skin (id.ButtonTextColor));
    setColour (juce::TextButton::textColourOnId, skin (id.ButtonOnTextColor));
    setColour (juce::ToggleButton::textColourId, juce::Colour (0xffffffff));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xffffffff));
    setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff808080));
    setColour (juce::ComboBox::backgroundColourId, skin (id.EditorBackgroundColor));
    setColour (juce::ComboBox::textColourId, skin (id.EditorTextColor));
    // The arrow shares the text's skin colour, so the two change together.
    setColour (juce::ComboBox::arrowColourId, skin (id.EditorTextColor));
    setColour (juce::ComboBox::outlineColourId, skin (id.OutlineColor));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff111111));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xffffffff));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xffeeeeee));
    setColour (juce::TabbedButtonBar::frontTextColourId, skin (id.TabFrontTextColor));
    setColour (juce::TabbedButtonBar::tabTextColourId, skin (id.TabTextColor));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff555555));
}

CustomLookAndFeel::~CustomLookAndFeel() = default;

juce::PopupMenu::Options CustomLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // withStandardItemHeight returns a changed copy, so the base's target component and other
    // settings carry through.
    return juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withStandardItemHeight (22);
}

juce::Rectangle<int> CustomLookAndFeel::getPropertyComponentContentPosition (juce::PropertyComponent& component)
{
    const auto width = component.getWidth();
    // A 400 pixel row gives x = 160 and 240 pixels of content; a 200 pixel row gives x = 100, half
    // each. The cap takes over from a width of 320.
    const auto x = juce::jmin (width / 2, 160);
    // The row left free at the bottom separates one property from the next.
    return { x, 0, width - x, component.getHeight() - 1 };
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Through the cache, where the "Regular" face is usually loaded already.
    if (font.getTypefaceStyle() == juce::Font::getDefaultStyle())
        return font.withTypefaceStyle ("Regular").getTypefacePtr();

    // When this is the default look and feel, a cache miss above comes back into this method with
    // the style "Regular". That fails the test and ends here, so the detour happens once and does
    // not recurse.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

juce::CaretComponent* CustomLookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    // The caller takes ownership of the caret and deletes it.
    return new FocusedCaretComponent (keyFocusOwner);
}
