// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    The control panel's one document window. It exists only while a unit is
    connected: the show-window step creates it, closing it only hides it, and it
    deletes itself when the session announces a change while no unit that can be read
    is current (none, or one in firmware-upgrade mode or out of reach, unless a
    firmware job is running).

    The title names the unit (its custom name, or "Vorn " and its model name) and,
    once the session has a file, the file's name with "*" while it has changed.
*/
class MainWindow : public juce::DocumentWindow
    , public juce::ChangeListener
{
public:
    explicit MainWindow (Controller& controller);

    /** Saves the window's position and size as "MainWindowState". */
    ~MainWindow() override;

    /** Runs "Hide main window": the window hides (after the save offer of a changed
        session file) and comes back with the show-window step. */
    void closeButtonPressed() override;

    /** Hiding also gives up the native window and showing makes a new one: the
        framework wakes every native window at the display's rate, shown or not. */
    void setVisible (bool shouldBeVisible) override;

    /** Sets the title, or asks the application to delete the window when no unit that
        can be read is current or the session has no document. Nothing of the window
        is touched after that. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The title rule: the document title (with "*" when changed) and " - " before
        the unit part, or the unit part alone. */
    static juce::String makeTitle (const juce::String& unitPart, const juce::String& documentTitle, bool changed);

    Controller& controller;
    juce::ComponentBoundsConstrainer constrainer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
