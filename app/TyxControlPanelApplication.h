// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class Controller;
class DBusBroadcast;
class InstanceLock;
class QuitSignalWatcher;
class XEventQueueWatch;

/**
    The application object of Vorn Tyx Control Panel: builds the Controller at start-up,
    owns it and the main window, opens the window when a unit is connected, and listens
    to the inter-process broadcast for quit requests and for a second launch.

    One instance runs per user: the first launch owns the session-bus name
    com.vorn.TyxControlPanel; a later launch finds it owned, sends the application name,
    "/" and its command line over the broadcast and ends with status 0, and the running
    instance then shows its window. The first launch also holds a per-user file lock
    (InstanceLock), so that without a session bus a later launch still finds it and
    ends with status 0 and one line. Something else under the lock's name (a folder,
    a link) ends the launch with status 1 and one line that names it, rather than let
    an instance run unchecked. The command line is otherwise ignored.

    While there is no main window (no unit, a unit in firmware-upgrade mode or one
    whose window was not opened) a small status window carries the menu bar and says
    why; it goes when a main window is made and comes back when that one goes.

    SIGTERM and SIGHUP end the program like a quit broadcast (the settings are saved
    when the Controller goes); SIGINT is handled by JUCE.
*/
class TyxControlPanelApplication : public juce::JUCEApplication
    , public juce::ActionListener
{
public:
    //==============================================================================
    /** What the layers above this library supply. The user interface is built on top
        of the application core, so the window and the look and feel come in from the
        program rather than being named here. */
    struct Environment
    {
        /** Makes the main window for the Controller, resizable and visible. */
        std::function<std::unique_ptr<juce::DocumentWindow> (Controller&)> createMainWindow;

        /** Makes the status window that stands in while there is no main window,
            visible; none shows nothing then. */
        std::function<std::unique_ptr<juce::DocumentWindow> (Controller&)> createStatusWindow;

        /** Opens the About dialog; none shows nothing. */
        std::function<void()> showAboutDialog;

        /** Makes the application's look and feel; none keeps JUCE's own. */
        std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel;

        /** Asked once this launch is the running instance (a second launch has handed
            over by then), before anything is built: false ends the program with status 1,
            after the function has said why. None starts at once. */
        std::function<bool()> canStart;

        /** Sends the polls' and the session reads' requests on the poll thread, so that
            no slow unit holds the message thread; off, they run where they are asked
            for (tests drive them step by step). */
        bool pollOnThread = false;

        /** Stops the message loop; tests keep their loop running. */
        std::function<void()> stopMessageLoop = []
        { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    };

    /** No window and JUCE's look and feel: the core alone. */
    TyxControlPanelApplication();

    explicit TyxControlPanelApplication (Environment environment);

    /** Deletes the main window first and the Controller second. */
    ~TyxControlPanelApplication() override;

    //==============================================================================
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** True: JUCE's own check shares one lock file among all users and its hand-off
        does nothing on Linux, so the application checks by itself, per user. */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** A broadcast text: the second launch's hand-off, then the quit test. */
    void actionListenerCallback (const juce::String& message) override;

    //==============================================================================
    /** The show-window step: creates the main window when there is none and a unit is
        connected, places it, and tells the session's listeners. A main window that
        exists is left as it is, hidden or not. */
    void showMainWindow();

    /** The user asked for the window ("Show main window", a second launch): a hidden
        main window shows again and the messages that waited for it follow; without a
        main window the show-window step runs, and the status window shows when it
        made none. */
    void bringWindowBack();

    /** The main window, or nullptr while there is none. */
    juce::DocumentWindow* getMainWindow() const noexcept { return mainWindow.get(); }

    /** The main window while it is on screen: messages are shown over it. */
    juce::DocumentWindow* getVisibleMainWindow() const noexcept;

    /** The status window, or nullptr while there is a main window. */
    juce::DocumentWindow* getStatusWindow() const noexcept { return statusWindow.get(); }

    /** Deletes the main window; the window uses this to delete itself. The status
        window comes back. */
    void deleteMainWindow();

    /** Makes the status window when there is no main window, deletes it when there is. */
    void updateStatusWindow();

    /** What the program supplied at construction. */
    const Environment& getEnvironment() const noexcept { return environment; }

    /** Stops the message loop (through the environment). */
    void stopMessageLoop();

    /** True when a broadcast text asks this program to end: it holds the application
        name (case-sensitive) and "exit" or "quit" in any case, or "shutdown" in lower case. */
    static bool isQuitRequest (const juce::String& text);

    /** The session-bus name that the running instance owns. */
    static constexpr const char* busName = "com.vorn.TyxControlPanel";

    /** What a launch that finds another instance it cannot reach prints before it ends. */
    static constexpr const char* alreadyRunningLine = "Vorn Tyx Control Panel is already running";

    /** A saved window state ("fs" optional, then x, y, width and height) brought
        within the screens' area when it does not fit there: a window larger than all
        screens together is shrunk to them, and one placed beyond any sensible
        coordinate is moved onto them. A state that fits, or that is not a window
        state, comes back unchanged. */
    static juce::String boundWindowState (const juce::String& state, juce::Rectangle<int> screens);

    /** Window size when no saved state can be applied; a menu bar in the window adds
        its height. */
    static constexpr int defaultWindowWidth = 960;
    static constexpr int defaultWindowHeight = 620;
    static constexpr int minimumWindowWidth = 950;

    /** The least height below the menu bar at which every page shows all its controls
        or scrolls to them. */
    static constexpr int minimumContentHeight = 616;

    //==============================================================================
    std::unique_ptr<Controller> controller;
    std::unique_ptr<juce::DocumentWindow> mainWindow;
    std::unique_ptr<juce::DocumentWindow> statusWindow;

private:
    bool endIfAnotherInstanceRuns (const juce::String& commandLine);

    Environment environment;
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<DBusBroadcast> broadcast;
    std::unique_ptr<QuitSignalWatcher> quitSignals;
    std::unique_ptr<XEventQueueWatch> xEventQueueWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxControlPanelApplication)
};
