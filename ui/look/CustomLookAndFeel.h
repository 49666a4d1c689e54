// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The control panel's dark look: the V4 look and feel started from its light
    scheme, then recoloured with fixed colours and the skin's "MainWindow" section.

    The colours are taken once, at construction. It also gives combo-box pop-up
    menus 22-pixel rows and caps the name column of property panels at 160 pixels.
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    /** The base's options with a fixed row height of 22 pixels. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    /** Content right of a name column of min (width / 2, 160) pixels, one pixel less high. */
    juce::Rectangle<int> getPropertyComponentContentPosition (juce::PropertyComponent& component) override;

    /** The base's typeface, with the default style's placeholder taken as "Regular",
        which names the same face. The framework caches typefaces by the style asked
        for, so the plain default font would otherwise load that face and its glyphs
        a second time. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** A caret that blinks only while its editor has the focus (FocusedCaretComponent). */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
