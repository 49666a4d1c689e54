// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    The small window that stands in while the program has no main window: it carries
    the menu bar, so that File, Window and Help are there without a unit, and one line
    saying why there is no main window.

    The application owns it and deletes it when a main window is made. It writes no
    settings. Closing it only hides it; a second launch shows it again.
*/
class StatusWindow : public juce::DocumentWindow
    , public juce::ChangeListener
{
public:
    explicit StatusWindow (Controller& controller);
    ~StatusWindow() override;

    /** Hides the window; the program keeps running. */
    void closeButtonPressed() override;

    /** The session changed: the line follows. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** What the window says now. */
    juce::String getText() const { return text.getText(); }

    static constexpr int width = 520;
    static constexpr int height = 110;

private:
    Controller& controller;
    juce::Label text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusWindow)
};
