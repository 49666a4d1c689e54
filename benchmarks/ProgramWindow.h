// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/TyxControlPanelApplication.h"

/**
    The program as a user starts it on the simulated default unit: the unit's file in
    a folder named by VORNTYX_SIMULATOR, fresh settings, the look and feel and the main
    window, shown. The heartbeat's timer is stopped; beat() runs one beat and lets the
    message loop paint, so that a benchmark paces the beats itself.
*/
class ProgramWindow
{
public:
    ProgramWindow();
    ~ProgramWindow();

    /** One beat of the heartbeat, then the message loop for a while: the repaints and
        the posted messages of the beat are done when it returns. */
    void beat();

    Controller& getController() const noexcept { return *application->controller; }
    juce::DocumentWindow* getWindow() const noexcept { return application->getMainWindow(); }

    /** The environment of the program itself: its main window and look and feel. */
    static TyxControlPanelApplication::Environment makeEnvironment();

    /** A folder holding a copy of the simulated default unit's file. */
    static juce::File makeUnitFolder (const juce::File& parent);

    /** How long beat() lets the message loop run. */
    static constexpr int settleMilliseconds = 12;

private:
    juce::TemporaryFile folder;
    std::unique_ptr<TyxControlPanelApplication> application;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramWindow)
};
