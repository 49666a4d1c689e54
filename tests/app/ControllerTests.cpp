// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
// Built with AppFixture's defaults; the second fixture, further down, passes true so that units
// are read on the poll thread.
struct ControllerTest : public AppFixture
{
};

// What is on the bus when a case starts. Two of the values plug a unit in, yet only one of them
// counts as a connected unit.
enum class Unit
{
    none,
    connected,
    // A unit that is plugged in but reports a single configuration. The table expects the same
    // reaction as with no unit at all.
    inFirmwareUpgradeMode
};
} // namespace

// Each row starts a new Controller, lets the session read the bus, and calls the change callback
// directly. With the tray icon off, a connected unit shows the window, and its absence arms the
// quit timer unless a firmware job runs. With the tray icon on, the timer is not armed in any row,
// and the window needs both a unit and the arrival setting.
TEST_F (ControllerTest, reactionToASessionChangeFollowsTheSettingsTheUnitAndFirmwareJobs)
{
    struct Case
    {
        const char* name;
        bool showTrayIcon;
        // Matters only with the tray icon on: the first row has it false and still expects the
        // window.
        bool showOnArrival;
        Unit unit;
        bool firmwareJob;
        bool windowShown;
        bool quitTimerArmed;
    };

    const Case cases[] = {
        { "tray off, unit connected", false, false, Unit::connected, false, true, false },
        { "tray off, no unit", false, true, Unit::none, false, false, true },
        { "tray off, no unit, firmware job", false, true, Unit::none, true, false, false },
        { "tray off, unit in upgrade mode", false, true, Unit::inFirmwareUpgradeMode, false, false, true },
        { "tray on, open on arrival, unit connected", true, true, Unit::connected, false, true, false },
        { "tray on, not on arrival, unit connected", true, false, Unit::connected, false, false, false },
        { "tray on, no unit", true, true, Unit::none, false, false, false },
    };

    for (const auto& c : cases)
    {
        // The window goes before the Controller, and the window count is cleared after both, so
        // nothing of the previous row is left when this one starts.
        application->mainWindow = nullptr;
        application->controller = nullptr;
        unitsToPlug.clear();
        windowsMade = 0;

        if (c.unit != Unit::none)
        {
            auto unit = makeUnit (ModuleType::aModule, ModuleType::none);

            // Must happen before the unit goes on the bus, because the session reads it as it
            // finds it there.
            if (c.unit == Unit::inFirmwareUpgradeMode)
                unit->setNumConfigurations (1);

            unitsToPlug.add (unit);
        }

        auto& controller = startController();
        // Read by hand, so that the reaction below decides on a unit the session already knows and
        // no row depends on the timing of the bus.
        controller.session.readFromHardware();
        controller.settings.tree.setProperty (ids().ShowTrayIcon, c.showTrayIcon, nullptr);
        controller.settings.tree.setProperty (ids().ShowMainWindowOnDeviceArrival, c.showOnArrival, nullptr);
        // True in the third row only. There the timer must end up stopped although no unit is
        // connected, since quitting would cut off the job.
        controller.isFirmwareJobRunning = [&c]
        { return c.firmwareJob; };

        // A running timer is stopped by every reaction before it decides again; the
        // window follows from the loop.
        controller.quitTimer.startTimer (Controller::QuitTimer::periodMs);
        controller.changeListenerCallback (nullptr);
        // The callback itself makes no window, even in the rows that expect one; it appears once
        // the message loop has run.
        EXPECT_EQ (windowsMade, 0) << c.name;
        vorn::test::pumpFor (50);

        EXPECT_EQ (application->getMainWindow() != nullptr, c.windowShown) << c.name;
        // Counting as well as looking for the window catches a second one made in place of the
        // first.
        EXPECT_EQ (windowsMade, c.windowShown ? 1 : 0) << c.name;
        // The timer was running before the callback, so false here proves that the reaction
        // stopped it, not just that nothing started it.
        EXPECT_EQ (controller.quitTimer.isTimerRunning(), c.quitTimerArmed) << c.name;
        EXPECT_EQ (loopStops, 0) << c.name;
    }
}

// Checks that starting without a unit does not begin the countdown by itself: the timer waits for
// the first change message to be delivered.
TEST_F (ControllerTest, startUpWithoutAUnitArmsTheQuitTimerOnceTheFirstChangeArrives)
{
    auto& controller = startController();
    controller.settings.tree.setProperty (ids().ShowTrayIcon, false, nullptr);

    // The order of the application's start.
    controller.session.readFromHardware();
    controller.session.changeBroadcaster.addChangeListener (&controller);
    controller.session.changeBroadcaster.sendChangeMessage();
    // sendChangeMessage() only posts the message. The Controller hears of it when the loop is
    // pumped below, so the timer cannot be running yet.
    EXPECT_FALSE (controller.quitTimer.isTimerRunning());

    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return controller.quitTimer.isTimerRunning(); }));
    EXPECT_EQ (application->getMainWindow(), nullptr);

    // The broadcaster keeps a plain pointer to its listener, so what the test registered by hand
    // it also takes off by hand.
    controller.session.changeBroadcaster.removeChangeListener (&controller);
}

// Arms the timer first and then plugs a unit in, so the change has to travel from the bus through
// the session to the Controller, without a direct call to the callback.
TEST_F (ControllerTest, aUnitPluggedInWithinTheQuitPeriodKeepsTheProgramRunning)
{
    auto& controller = startController();
    controller.settings.tree.setProperty (ids().ShowTrayIcon, false, nullptr);
    controller.session.changeBroadcaster.addChangeListener (&controller);

    // Called directly with an empty bus to get the timer running. The assertion after it guards
    // the test: without an armed timer, finding it stopped later would prove nothing.
    controller.changeListenerCallback (nullptr);
    ASSERT_TRUE (controller.quitTimer.isTimerRunning());

    // The unit list tells the session, the session reads and tells the Controller.
    bus->plug (makeUnit (ModuleType::lModule, ModuleType::none));
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return application->getMainWindow() != nullptr; }));
    EXPECT_FALSE (controller.quitTimer.isTimerRunning());
    // The plug may cause more than one change message; however many arrive, one window is made.
    EXPECT_EQ (windowsMade, 1);

    controller.session.changeBroadcaster.removeChangeListener (&controller);
}

// A slow unit plugged in just before the five seconds without a unit are up is read
// on the poll thread: until the session has read it, the quit waits.
struct ControllerOnPollThreadTest : public AppFixture
{
    ControllerOnPollThreadTest()
        : AppFixture (true)
    {
    }
};

// The timer's callback is called by hand at the two moments where quitting would be wrong: while
// the unit list reads the new unit, and while the session reads the listed one. The loop must not
// stop at either. Afterwards the unit stays and the window shows, or it is unplugged and the next
// callback ends the program.
TEST_F (ControllerOnPollThreadTest, aSlowUnitPluggedInJustBeforeTheQuitKeepsTheProgramRunning)
{
    // What the unit does after the period ended while its modules were read.
    enum class Then
    {
        stays,                     // it is listed and read: the window shows
        leavesWhileItIsRead,       // unplugged before it is listed
        leavesWhileTheSessionReads // unplugged once listed, before the session has read it
    };

    struct Case
    {
        const char* name;
        // Given relative to the poll and transfer time-outs, so that a case stays on its side of
        // the limit when one of those constants changes.
        int latencyMs;
        Then then;
    };

    // The latencies fall just past the poll's wait, 100 ms below the transfer time-out, and 500 ms
    // above it. Below the limit a transfer still succeeds; above it the reading takes longer than
    // one transfer may. The quit has to wait in all of them.
    const Case cases[] = {
        { "slower than a poll waits", TyxXUInterface::pollTimeoutMs + 50, Then::stays },
        { "slower than a transfer may take", UsbDevice::transferTimeoutMs + 500, Then::stays },
        { "slower than a poll waits, gone before it is listed", TyxXUInterface::pollTimeoutMs + 50, Then::leavesWhileItIsRead },
        { "just under the time-out, gone before it is listed", UsbDevice::transferTimeoutMs - 100, Then::leavesWhileItIsRead },
        { "slower than a transfer may take, gone before it is listed", UsbDevice::transferTimeoutMs + 500, Then::leavesWhileItIsRead },
        { "just under the time-out, gone while the session reads it", UsbDevice::transferTimeoutMs - 100, Then::leavesWhileTheSessionReads },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& controller = startController();
        controller.settings.tree.setProperty (ids().ShowTrayIcon, false, nullptr);
        controller.session.changeBroadcaster.addChangeListener (&controller);
        controller.changeListenerCallback (nullptr);
        // The countdown has to be on before the unit arrives, otherwise the case would not be
        // about a quit that is about to happen.
        ASSERT_TRUE (controller.quitTimer.isTimerRunning());

        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
        // Set before the plug, because the poll thread may begin to read the unit as soon as it is
        // on the bus.
        unit->setLatency (c.latencyMs);
        // Kept for unplugging later. The unit itself is kept too, so that its latency can be
        // changed while it is plugged in.
        auto device = bus->plug (unit);

        // The period ends while the unit's modules are read...
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return controller.interfaces.isReadingUnits(); }));
        // Plays the end of the period at exactly this moment, where waiting for the real timer
        // would leave it to chance which stage of the reading it meets.
        controller.quitTimer.timerCallback();
        EXPECT_EQ (loopStops, 0) << "quit while a unit was being read";

        // The unit goes: the program ends a whole period after the session has read
        // that no unit is left.
        auto unplugAndQuit = [&]
        {
            // Both conditions are needed: the list may be idle while the session has yet to learn
            // that the device is gone, and only when both have settled may the countdown decide.
            bus->unplug (device);
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return ! controller.interfaces.isReadingUnits() && controller.session.hasReadCurrentUnit(); },
                                                10000));
            EXPECT_EQ (controller.interfaces.getCurrentDevice(), nullptr);
            // The timer runs again but the loop has not been stopped: the unit's departure starts
            // a period and does not end the program at once.
            EXPECT_TRUE (controller.quitTimer.isTimerRunning());
            EXPECT_EQ (loopStops, 0);

            // The read may meet the device gone before the list hears of it, and end
            // with its error in a box: the end then waits until the box is closed.
            auto& boxes = *juce::ModalComponentManager::getInstance();

            // Bounded to four rounds, so that a box which refuses to close makes the expectation
            // below fail instead of hanging the test.
            for (int i = 0; i < 4 && boxes.getNumModalComponents() > 0; ++i)
                boxes.getModalComponent (0)->exitModalState (0);

            // The end of the new period, again played by hand. With no unit, no reading under way
            // and no box open, nothing holds the quit back.
            controller.quitTimer.timerCallback();
            EXPECT_EQ (loopStops, 1) << "no quit after the unit went";
        };

        if (c.then == Then::leavesWhileItIsRead)
        {
            // No wait for the listing here: the unit goes while its modules are still being read.
            unplugAndQuit();
        }
        else
        {
            // ...and again once it is listed, while the session reads it.
            ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                { return controller.interfaces.getCurrentDevice() != nullptr; },
                                                10000));
            // Guards the step below. Had the session already finished, the callback would find a
            // known unit and the case would not test the gap between listing and reading.
            ASSERT_FALSE (controller.session.hasReadCurrentUnit());
            controller.quitTimer.timerCallback();
            EXPECT_EQ (loopStops, 0) << "quit while the session read the unit";

            if (c.then == Then::leavesWhileTheSessionReads)
            {
                unplugAndQuit();
            }
            else
            {
                // Lets the session's read finish quickly. In the second row the latency is above
                // the transfer time-out, and the window depends on a completed read.
                unit->setLatency (0);
                ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                                    { return application->getMainWindow() != nullptr; },
                                                    10000));
                EXPECT_FALSE (controller.quitTimer.isTimerRunning());
            }
        }

        // Each case starts its own Controller, so the listener is taken off while this one still
        // exists, and only then are the window and the Controller dropped.
        controller.session.changeBroadcaster.removeChangeListener (&controller);
        application->mainWindow = nullptr;
        application->controller = nullptr;
        // unplugAndQuit expects exactly one stop, so the count may not carry over into the next
        // case.
        loopStops = 0;
    }
}

// The same callback is called twice without a unit. An open modal component is the only difference
// between the call that must be ignored and the one that must stop the loop.
TEST_F (ControllerTest, quitTimerWaitsWhileAModalComponentIsOpen)
{
    auto& controller = startController();
    controller.session.readFromHardware(); // no unit: the period decides

    {
        juce::Component box;
        // Returns at once, unlike a modal loop, so the test goes on with the box open.
        box.enterModalState (false);
        controller.quitTimer.timerCallback();
        EXPECT_EQ (loopStops, 0);
        box.exitModalState (0);
    }

    // Gives the message loop time to handle the end of the modal state before the callback looks
    // for open components.
    vorn::test::pumpFor (20);
    controller.quitTimer.timerCallback();
    EXPECT_EQ (loopStops, 1);
}

// Everything but the modal callbacks has happened by the time quit() returns; those are delivered
// by the message loop afterwards and are waited for at the end.
TEST_F (ControllerTest, quitSavesTheSettingsDismissesModalComponentsAndStopsTheLoop)
{
    auto& controller = startController();
    controller.settings.tree.setProperty (ids().LastFolder, "/tmp/firmware", nullptr);

    // Two boxes on the desktop: dismissing one brings the one still open to the front.
    struct Box : public juce::Component
    {
        // The log is held by reference. It is declared before the boxes below, so it outlives
        // them.
        Box (const juce::String& name, juce::StringArray& broughtToFrontLog)
            : juce::Component (name)
            , log (broughtToFrontLog)
        {
            setSize (100, 50);
            // A component is brought to the front as a window of its own only when it is on the
            // desktop; without this there would be no order to observe.
            addToDesktop (0);
        }

        void broughtToFront() override { log.add (getName()); }

        juce::StringArray& log;
    };

    juce::StringArray fronts;
    juce::Array<int> results;
    Box first ("first", fronts), second ("second", fronts);
    first.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int r)
                                                                       { results.add (r); }));
    second.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int r)
                                                                        { results.add (r); }));

    // Opening the boxes may already have logged entries. Only what quit() causes is to be
    // compared.
    fronts.clear();
    controller.quit();

    EXPECT_FALSE (first.isCurrentlyModal());
    EXPECT_FALSE (second.isCurrentlyModal());
    // If the second box were dismissed first, the first would be left to come forward and the log
    // would read "first".
    EXPECT_EQ (fronts.joinIntoString (" "), "second") << "the one opened first goes first";
    EXPECT_EQ (loopStops, 1);
    EXPECT_TRUE (settingsFile.getFile().loadFileAsString().contains ("/tmp/firmware"));

    // Leaving the modal state and running its callback are separate steps, so the results are
    // still missing until the loop has run. Both boxes end with 0, the result of a dismissal.
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return results.size() == 2; }));
    EXPECT_EQ (results, juce::Array<int> ({ 0, 0 }));
}

// Needs a folder that even a privileged process cannot write to, which ordinary permissions do not
// give; hence the immutable flag set with chattr. Where the flag cannot be set the test is
// skipped.
TEST_F (ControllerTest, settingsThatCannotBeSavedAreToldOncePerRun)
{
    // The settings folder is made read-only for everyone, root included.
    const auto folder = settingsFile.getFile().getParentDirectory().getChildFile ("locked settings");
    ASSERT_TRUE (folder.createDirectory());
    // Copied in before the folder is locked, because no file can be added to it afterwards.
    settingsFile.getFile().copyFileTo (folder.getChildFile ("VornTyx.xml"));

    // True only if the program started, ended within ten seconds and returned 0, so a missing
    // chattr counts as a failure like any other.
    const auto chattr = [&] (const char* flag)
    {
        juce::ChildProcess process;
        return process.start (juce::StringArray { "chattr", flag, folder.getFullPathName() }, 0) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    };

    if (! chattr ("+i"))
    {
        folder.deleteRecursively();
        GTEST_SKIP() << "chattr needs a privileged user on a file system that has it";
    }

    // The raw pointer is taken before the bus is moved into the Controller, which owns it from
    // then on.
    auto ownBus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
    bus = ownBus.get();
    application->controller = std::make_unique<Controller> (*application, std::move (ownBus), folder.getChildFile ("VornTyx.xml"));
    auto& notifications = application->controller->notifications;

    // Waiting for a main window, told once, and not again when the save at the end fails.
    EXPECT_EQ (notifications.getNumPending(), 1);
    application->controller->quit();
    // Still one: the failed save in quit() adds nothing to the notification that was already
    // waiting.
    EXPECT_EQ (notifications.getNumPending(), 1);

    // The Controller goes while the folder is still locked. The flag must come off before the
    // deletion, which it would otherwise prevent.
    application->controller = nullptr;
    chattr ("-i");
    folder.deleteRecursively();
}

// A factory that remembers what it made lets the test compare addresses: the Controller must own
// that very object and install it as the default, and give the default up when it goes.
TEST_F (ControllerTest, theLookAndFeelIsTheDefaultForTheControllersLife)
{
    TyxControlPanelApplication::Environment environment;
    juce::LookAndFeel* made = nullptr;
    environment.createLookAndFeel = [&made]
    {
        auto lookAndFeel = std::make_unique<juce::LookAndFeel_V2>();
        made = lookAndFeel.get();
        return lookAndFeel;
    };
    environment.stopMessageLoop = [] {};

    // The fixture's application is destroyed before its successor is made, so the two do not exist
    // at the same time.
    application = nullptr;
    application = std::make_unique<TyxControlPanelApplication> (std::move (environment));

    auto& controller = startController();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), made);
    EXPECT_EQ (controller.lookAndFeel.get(), made);

    application->controller = nullptr;
    // Only the address is compared; the object behind it is not touched after the Controller has
    // gone.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), made);
}

//==============================================================================
TEST (TyxControlPanelApplication, quitWords)
{
    struct Case
    {
        const char* text;
        bool quits;
    };

    // The words may follow a space or a slash. Case counts: "quit" and "QUIT" are both accepted,
    // but "SHUTDOWN" is not, and neither is a program name in lower case. A quit word without the
    // name in front is ignored.
    const Case cases[] = {
        { "Vorn Tyx Control Panel quit", true },
        { "Vorn Tyx Control Panel QUIT", true },
        { "Vorn Tyx Control Panel Exit", true },
        { "Vorn Tyx Control Panel/exit", true },
        { "Vorn Tyx Control Panel shutdown", true },
        { "Vorn Tyx Control Panel SHUTDOWN", false },
        { "Vorn Tyx Control Panel/--show", false },
        { "quit", false },
        { "vorn tyx control panel quit", false },
        { "Vorn Tyx control change", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TyxControlPanelApplication::isQuitRequest (c.text), c.quits) << c.text;
}

// Each text goes through the application's listener callback, and the stops and windows are
// counted right after it without pumping. The text ending in "/exit" does both: it runs the
// hand-off and stops the loop.
TEST_F (ControllerTest, broadcastTextsReachTheApplication)
{
    struct Case
    {
        const char* text;
        int stops;
        int windows;
    };

    // A second launch's hand-off runs the show-window step; a quit word stops the loop.
    const Case cases[] = {
        { "Vorn Tyx Control Panel/", 0, 1 },
        { "Vorn Tyx Control Panel/exit", 1, 1 },
        { "Vorn Tyx Control Panel quit", 1, 0 },
        { "Somebody else/quit", 0, 0 },
    };

    // Added once for all rows, before the first start. Without a unit the show-window step makes
    // nothing, and the rows expecting a window would fail.
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));

    for (const auto& c : cases)
    {
        application->mainWindow = nullptr;
        application->controller = nullptr;
        startController().session.readFromHardware();
        // Cleared after the start, so that only what the text itself causes is counted.
        windowsMade = 0;
        loopStops = 0;

        application->actionListenerCallback (c.text);

        EXPECT_EQ (loopStops, c.stops) << c.text;
        EXPECT_EQ (windowsMade, c.windows) << c.text;
    }
}

// Follows one window through its life: refused before the unit is read, made once, sized by
// default, then recreated from saved states of growing absurdity.
TEST_F (ControllerTest, showWindowStepMakesOneWindowAndPlacesIt)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startController();

    // Not before the session has read the unit.
    application->showMainWindow();
    EXPECT_EQ (windowsMade, 0);
    session().readFromHardware();

    application->showMainWindow();
    application->showMainWindow();
    // The second call finds the window already there and must not make another.
    EXPECT_EQ (windowsMade, 1);

    auto* window = application->getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getWidth(), TyxControlPanelApplication::defaultWindowWidth);
    EXPECT_EQ (window->getHeight(), TyxControlPanelApplication::defaultWindowHeight);
    ASSERT_NE (window->getConstrainer(), nullptr);
    EXPECT_EQ (window->getConstrainer()->getMinimumWidth(), TyxControlPanelApplication::minimumWindowWidth);

    // A saved state wins over the default size.
    application->deleteMainWindow();
    // The state is x, y, width and height. It is applied when a window is made, so it is written
    // after the old window is gone and before the next is asked for.
    controller().settings.tree.setProperty (ids().MainWindowState, "40 50 1000 700", nullptr);
    application->showMainWindow();
    ASSERT_NE (application->getMainWindow(), nullptr);
    EXPECT_EQ (application->getMainWindow()->getBounds(), juce::Rectangle<int> (40, 50, 1000, 700));

    // One far larger than the screens is brought within them before it is shown.
    const auto screens = juce::Desktop::getInstance().getDisplays().getRectangleList (true).getBounds();

    // The limit is the rectangle around the usable areas of all displays. The third state is a
    // full-screen one whose right edge works out at -2147483648 + 2147483647 = -1, left of a
    // screen that begins at 0.
    for (auto* state : { "0 0 24000 24000", "0 0 2147483647 2147483647", "fs -2147483648 -2147483648 2147483647 2147483647" })
    {
        application->deleteMainWindow();
        controller().settings.tree.setProperty (ids().MainWindowState, state, nullptr);
        application->showMainWindow();
        ASSERT_NE (application->getMainWindow(), nullptr) << state;
        EXPECT_TRUE (screens.contains (application->getMainWindow()->getBounds())) << state;
    }
}

TEST (WindowState, BoundedToTheScreens)
{
    // A fixed size, so that the results do not depend on the displays of the machine running the
    // test.
    const juce::Rectangle<int> screens (0, 0, 1280, 800);

    struct Case
    {
        const char* state;
        const char* expected;
    };

    // In "100 100 24000 500" the width is cut to 1280 and x becomes 0, while y and the height
    // stay, since 100 + 500 is within 800. With "10 10 2147483647 2147483647" the right edge would
    // not fit in an int. A leading "fs" is kept. Text that is no state passes through unchanged,
    // but a number too large for an int gives an empty result.
    const Case cases[] = {
        { "40 50 1000 700", "40 50 1000 700" },
        { "fs 40 50 1000 700", "fs 40 50 1000 700" },
        { "2000 50 1000 700", "2000 50 1000 700" }, // fits: the framework puts it on a screen
        { "0 0 24000 24000", "0 0 1280 800" },
        { "100 100 24000 500", "0 100 1280 500" },
        { "0 0 2147483647 2147483647", "0 0 1280 800" },
        { "fs 10 10 2147483647 2147483647", "fs 0 0 1280 800" },
        { "-2147483648 -2147483648 500 500", "0 0 500 500" },
        { "0 0 -5 -5", "0 0 -5 -5" }, // empty: the framework refuses it
        { "0 0 99999999999999999999 10", "" },
        { "not a state", "not a state" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TyxControlPanelApplication::boundWindowState (c.state, screens), juce::String (c.expected)) << c.state;
}

// Both ways of asking for the window, directly and through a second launch, must end without one
// when no unit has been plugged in.
TEST_F (ControllerTest, showWindowStepDoesNothingWithoutAConnectedUnit)
{
    startController();
    application->showMainWindow();
    application->anotherInstanceStarted ("");

    EXPECT_EQ (windowsMade, 0);
    EXPECT_EQ (application->getMainWindow(), nullptr);
}
