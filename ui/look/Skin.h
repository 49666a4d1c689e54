// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The built-in skin: every colour and size the components draw with, in one
    process-wide tree of type "Skin" with one child per section.

    The tree is filled with the defaults on first use and never changes afterwards.
    Colours are ints holding the 32 ARGB bits; sizes are ints in pixels; "ControlY"
    and "ReadoutFontScale" are doubles that their users read from the section tree.
*/

/** The skin tree. Call it before each lookup rather than keeping the tree. */
juce::ValueTree& getSkin();

/** Copies the default skin into the skin tree; run once by the first getSkin() call. */
void buildDefaultSkin();

/** The value of key in the first section of that type, as an int; 0 when missing. */
int getSkinInt (const juce::Identifier& section, const juce::Identifier& key);

/** The property as an int (a double gives its integer part); 0 when missing. */
int getSkinProperty (const juce::ValueTree& section, const juce::Identifier& key);

/** The four "Margin..." keys of the section as a border; a missing margin is 0. */
juce::BorderSize<int> getSkinMargins (const juce::ValueTree& section);

/** A skin colour: the int's 32 bits as ARGB. */
juce::Colour getSkinColour (const juce::Identifier& section, const juce::Identifier& key);

/** A new drawable of the program's logo (view box 0 0 194.4 91.45). */
std::unique_ptr<juce::Drawable> createLogoDrawable();

/** The program's icon (the desktop entry's SVG) drawn into a square image; an empty
    image when the SVG cannot be read. */
juce::Image createApplicationIcon (int size);

/** Gives a window the program's icon for as long as it lives: in a title bar that the
    window draws itself, and for the window manager (_NET_WM_ICON, shown by a native
    title bar and the task switcher) on every peer the window gets. One call per
    window is enough; more do nothing. */
void setApplicationIcon (juce::DocumentWindow& window);
