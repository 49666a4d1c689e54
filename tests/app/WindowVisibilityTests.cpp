// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;
using vorn::test::pumpUntil;

namespace
{
/** The application with stand-in windows, as the program starts it: the Controller
    listens to the session, and the status window is there while no main window is. */
struct WindowVisibilityTest : public AppFixture
{
    ~WindowVisibilityTest() override
    {
        boxes.dismissAll();

        if (application->controller != nullptr)
            session().changeBroadcaster.removeChangeListener (application->controller.get());
    }

    Controller& start (bool showTrayIcon = false)
    {
        auto& c = startController();
        c.settings.tree.setProperty (ids().ShowTrayIcon, showTrayIcon, nullptr);
        session().readFromHardware();
        session().changeBroadcaster.addChangeListener (&c);
        application->showMainWindow();
        application->updateStatusWindow();
        return c;
    }

    /** Lets every pending change message arrive. */
    void settle() { vorn::test::pumpFor (100); }

    vorn::test::AlertRecorder boxes;
};
} // namespace

TEST_F (WindowVisibilityTest, theStatusWindowStandsInWhileThereIsNoMainWindow)
{
    start();
    ASSERT_NE (application->getStatusWindow(), nullptr);
    EXPECT_EQ (application->getMainWindow(), nullptr);
    EXPECT_EQ (controller().describeWhyNoMainWindow(), "No device connected");

    // Its close button only hides it; a second launch shows it again.
    auto* status = application->getStatusWindow();
    status->setVisible (false);
    application->anotherInstanceStarted ({});
    EXPECT_EQ (application->getStatusWindow(), status);
    EXPECT_TRUE (status->isVisible());

    // A unit arrives: the main window is made and the status window goes.
    devices.add (bus->plug (makeUnit (ModuleType::aModule, ModuleType::none)));
    ASSERT_TRUE (pumpUntil ([this]
                            { return application->getMainWindow() != nullptr; }));
    EXPECT_EQ (application->getStatusWindow(), nullptr);

    // The unit leaves: the main window deletes itself on the change (as the real one
    // does) and the status window comes back; the quit timer still runs.
    bus->unplug (devices.getLast());
    ASSERT_TRUE (pumpUntil ([this]
                            { return ! isInterfaceConnected (controller()); }));
    settle();
    application->deleteMainWindow();
    EXPECT_NE (application->getStatusWindow(), nullptr);
    EXPECT_EQ (statusWindowsMade, 2);
    EXPECT_TRUE (controller().quitTimer.isTimerRunning());
}

TEST_F (WindowVisibilityTest, theStatusLineSaysWhyThereIsNoMainWindow)
{
    struct Case
    {
        const char* name;
        int configurations;
        SimulatedUnit::HostAccess access;
        const char* says;
    };

    const Case cases[] = {
        { "a unit whose window is not opened", 2, SimulatedUnit::HostAccess::normal, "pick it in the Window menu" },
        { "a unit in firmware-upgrade mode", 1, SimulatedUnit::HostAccess::normal, "is in firmware-upgrade mode" },
        { "a unit the kernel's driver holds", 2, SimulatedUnit::HostAccess::kernelDriver, "VORNTYX_DETACH_KERNEL_DRIVER=1" },
        { "a unit that may not be opened", 2, SimulatedUnit::HostAccess::noPermission, "udev rule 70-vorntyx.rules" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        application->statusWindow = nullptr;
        application->controller = nullptr;

        // The window does not open on arrival here.
        start (true);
        controller().settings.tree.setProperty (ids().ShowMainWindowOnDeviceArrival, false, nullptr);
        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
        unit->setNumConfigurations ((juce::uint8) c.configurations);
        unit->setHostAccess (c.access);
        bus->plug (unit);
        settle();

        EXPECT_EQ (application->getMainWindow(), nullptr);
        EXPECT_NE (application->getStatusWindow(), nullptr);
        EXPECT_TRUE (controller().describeWhyNoMainWindow().contains (c.says)) << controller().describeWhyNoMainWindow();

        // Without a main window nothing is queued: the status window says it.
        controller().changeListenerCallback (nullptr);
        EXPECT_EQ (controller().notifications.getNumPending(), 0);
        session().changeBroadcaster.removeChangeListener (&controller());
    }
}

TEST_F (WindowVisibilityTest, aUnitTheProgramCannotTalkToIsToldOnceWithItsRemedy)
{
    auto good = makeUnit (ModuleType::aModule, ModuleType::none);
    auto held = makeUnit (ModuleType::aModule, ModuleType::none);
    auto locked = makeUnit (ModuleType::aModule, ModuleType::none);
    held->setHostAccess (SimulatedUnit::HostAccess::kernelDriver);
    locked->setHostAccess (SimulatedUnit::HostAccess::noPermission);
    unitsToPlug.addArray ({ good, held, locked });

    start();
    ASSERT_NE (application->getMainWindow(), nullptr);

    // The unit that may not be opened is not listed; the other one is, without modules.
    EXPECT_EQ (controller().interfaces.devices.size(), 2);
    const auto unreachable = controller().interfaces.getUnreachableUnits();
    ASSERT_EQ (unreachable.size(), 2);
    EXPECT_EQ (unreachable[0].locationId, held->getLocationId());
    EXPECT_EQ (unreachable[0].problem, UsbDevice::AccessProblem::heldByKernelDriver);
    EXPECT_EQ (unreachable[1].locationId, locked->getLocationId());
    EXPECT_EQ (unreachable[1].problem, UsbDevice::AccessProblem::noPermission);

    // Every session change looks again; each unit is told about once.
    for (int i = 0; i < 3; ++i)
    {
        controller().changeListenerCallback (nullptr);
        settle();
    }

    juce::StringArray told;

    while (boxes.numOpen() > 0)
    {
        told.add (boxes.alerts.back().message);
        EXPECT_EQ (boxes.alerts.back().icon, juce::MessageBoxIconType::WarningIcon);
        ASSERT_TRUE (boxes.click ("Close"));
        settle();
    }

    ASSERT_EQ (told.size(), 2) << told.joinIntoString ("\n");
    const auto where = [] (const SimulatedUnit::Ptr& u)
    { return "USB location " + juce::String::toHexString ((juce::int64) u->getLocationId()); };
    EXPECT_TRUE (told[0].contains (where (held)) && told[0].contains ("VORNTYX_DETACH_KERNEL_DRIVER=1") && told[0].contains ("sound card is then gone")) << told[0];
    EXPECT_TRUE (told[1].contains (where (locked)) && told[1].contains ("udev rule 70-vorntyx.rules")) << told[1];

    // Plugged in again somewhere else, it is another unit, and told about again.
    bus->unplug (locked->getLocationId());
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.getUnreachableUnits().size() == 1; }));
    locked->setLocationId (0x01900000);
    bus->plug (locked);
    ASSERT_TRUE (pumpUntil ([this]
                            { return boxes.numOpen() == 1; }));
    EXPECT_TRUE (boxes.alerts.back().message.contains ("USB location 1900000"));
}

TEST_F (WindowVisibilityTest, aHiddenMainWindowStaysHiddenUntilAskedFor)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    start();
    auto* window = application->getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());

    controller().commander.commandManager.invokeDirectly (Commander::hideMainWindowCommand, false);
    ASSERT_FALSE (window->isVisible());

    // A question raised now waits for the window.
    int answer = -1;
    controller().notifications.showChoiceNotification ("Update the firmware?", [&answer] (int result)
                                                       { answer = result; });

    // A broadcast from a library client, a unit arriving and a firmware job's end.
    session().actionListenerCallback ("Vorn Tyx control change");
    settle();
    devices.add (bus->plug (makeUnit (ModuleType::lModule, ModuleType::none)));
    settle();
    controller().firmware.firmwareDone ({});
    settle();

    EXPECT_EQ (application->getMainWindow(), window);
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (application->getStatusWindow(), nullptr);
    EXPECT_EQ (boxes.numOpen(), 0);
    EXPECT_EQ (windowsMade, 1);

    // A second launch brings it back, and the question with it.
    application->anotherInstanceStarted ({});
    EXPECT_TRUE (window->isVisible());
    ASSERT_EQ (boxes.numOpen(), 1);
    EXPECT_EQ (boxes.alerts.back().message, "Update the firmware?");
    EXPECT_EQ (boxes.alerts.back().associatedComponent, window);
    ASSERT_TRUE (boxes.click ("Yes"));
    EXPECT_EQ (answer, 1);

    // "Show main window" does the same.
    controller().commander.commandManager.invokeDirectly (Commander::hideMainWindowCommand, false);
    ASSERT_FALSE (window->isVisible());
    controller().commander.commandManager.invokeDirectly (Commander::showMainWindowCommand, false);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (windowsMade, 1);
}

TEST_F (WindowVisibilityTest, pickingAUnitWhoseWindowDidNotOpenOpensIt)
{
    start (true);
    controller().settings.tree.setProperty (ids().ShowMainWindowOnDeviceArrival, false, nullptr);
    bus->plug (makeUnit (ModuleType::aModule, ModuleType::none));
    settle();
    ASSERT_EQ (application->getMainWindow(), nullptr);
    ASSERT_NE (application->getStatusWindow(), nullptr);

    // What the Window menu's item for the unit runs.
    controller().commander.commandManager.invokeDirectly (Commander::showMainWindowCommand, false);
    EXPECT_NE (application->getMainWindow(), nullptr);
    EXPECT_EQ (application->getStatusWindow(), nullptr);
}
