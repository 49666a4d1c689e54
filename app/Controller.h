// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/DiagnosticLogger.h"
#include "app/Heartbeat.h"
#include "app/commands/Commander.h"
#include "app/firmware/TyxFirmware.h"
#include "app/notifications/UserNotificationQueue.h"
#include "app/platform/ModalBoxKeeper.h"
#include "app/session/Session.h"
#include "app/settings/ApplicationSettings.h"
#include "device/PollThread.h"
#include "device/TyxXUInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>

class TyxControlPanelApplication;
class UsbBus;

/**
    Owns every long-lived model and service of the control panel, in the order they
    depend on each other, and decides on each change of the session whether the main
    window is to be shown or the program is to end because no unit is connected.

    Windows and components receive the Controller and reach every service through it.
    Message thread only.
*/
class Controller : public juce::ChangeListener
{
public:
    //==============================================================================
    /** Builds the members in order; units already plugged in are found on the way.
        A null bus means the default one (simulated when VORNTYX_SIMULATOR is set), and
        no settings file the default one. */
    explicit Controller (TyxControlPanelApplication& application, std::unique_ptr<UsbBus> bus = nullptr,
                         const juce::File& settingsFile = {});

    /** Drops the look and feel first, then the members in reverse order; the
        settings store saves once more as it goes. */
    ~Controller() override;

    //==============================================================================
    /** The session changed: asks for the show-window step or arms the quit timer. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The unit action of the Window menu: makes the unit at that location current (a
        unit that has left changes nothing) and shows its window, or the status window,
        once the session has read it. */
    void pickUnit (juce::uint32 locationId);

    /** The line the status window shows: why there is no main window, and for a unit
        the program cannot talk to, what the user can do about it. */
    juce::String describeWhyNoMainWindow();

    /** The status line's next steps: after a unit's description, for a unit in its
        firmware-upgrade mode with the firmware commands enabled or not; and after the
        line, for one unit (its description before) or several that work beside it. */
    static constexpr const char* firmwareUpgradeWayOut = " is in firmware-upgrade mode: give it its firmware with File > Download firmware, or unplug it.";
    static constexpr const char* firmwareUpgradeUnplug = " is in firmware-upgrade mode and cannot take firmware from this program: unplug it.";
    static constexpr const char* anotherUnitBeside = " is plugged in too: choose it in the Window menu.";
    static constexpr const char* otherUnitsBeside = " Other units are plugged in too: choose one in the Window menu.";

    /** What the user is told about a unit the program cannot talk to, with the remedy. */
    static juce::String describeUnreachableUnit (const TyxXUInterfaces::UnreachableUnit& unit);

    /** The orderly stop: saves the settings, ends logging, dismisses every modal
        component (the one opened first goes first) and stops the message loop. */
    void quit();

    /** The timer that ends the program when no unit has been connected for a while. */
    class QuitTimer : public juce::Timer
    {
    public:
        static constexpr int periodMs = 5000;

        explicit QuitTimer (Controller& owner)
            : controller (owner)
        {
        }
        ~QuitTimer() override { stopTimer(); }

        /** Stops the loop unless a modal component is open or a unit is still being
            read; then it tries again later. */
        void timerCallback() override;

    private:
        Controller& controller;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitTimer)
    };

    //==============================================================================
    TyxControlPanelApplication& application;
    ApplicationSettings settings;
    DiagnosticLogger logger;
    TyxXUInterfaces interfaces;
    PollThread pollThread;
    Session session;
    Heartbeat heartbeat;
    Commander commander;
    TyxFirmware firmware;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    UserNotificationQueue notifications;
    QuitTimer quitTimer;

    /** Keeps every modal box above the window it belongs to: the main window when it
        is showing, else the status window. */
    ModalBoxKeeper boxKeeper;

    /** Whether a firmware job is running: one of the firmware updaters holds one. */
    std::function<bool()> isFirmwareJobRunning = [this]
    { return firmware.isJobRunning(); };

private:
    void reportUnreachableUnits();

    /** The position of the unit at that USB location in the list, or -1. */
    int findUnit (juce::uint32 locationId);

    /** Shows what the last session change asked for, then the next queued message. Runs
        from the message loop, never inside a change callback: building a window sends
        the session's change message to every listener, this one among them. */
    void runWindowStep();

    struct WindowStep : public juce::AsyncUpdater
    {
        explicit WindowStep (Controller& owner)
            : controller (owner)
        {
        }
        ~WindowStep() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { controller.runWindowStep(); }
        Controller& controller;
    };

    WindowStep windowStep { *this };
    bool mainWindowWanted = false;
    bool unitPicked = false;

    // Each unit the user was told about, with the cause: once is enough.
    std::set<std::pair<juce::uint32, UsbDevice::AccessProblem>> reportedUnreachable;

    /** Tells the user a problem through the queue, once per run for each kind. */
    void tellOnce (bool& told, const juce::String& text);

    bool settingsProblemTold = false;
    bool logProblemTold = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};

//==============================================================================
/** True when the unit is not in firmware-upgrade mode and the program can reach its
    control interface. */
bool canBeRead (const TyxXUInterface& unit);

/** True when the unit list has a current unit that can be read. */
bool isInterfaceConnected (Controller& controller);

/** True when the current unit holds a TDM module (actual type 6 or 11). Which of two
    slots is served: TyxXUInterface::getServedSlot(). */
bool hasTModule (Controller& controller);

/** True when the current unit holds a combination module (actual type 7). */
bool hasComboModule (Controller& controller);
