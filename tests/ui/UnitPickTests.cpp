// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiFixture.h"

using namespace vorn::test;

namespace
{
/** The program's windows as it runs them: the real main window and status window,
    the Controller listening to the session as at start-up. */
struct UnitPick : public UiFixture
{
    // The base class's window factory reads this flag when it is called, not when it is set up, so
    // setting it after the base constructor is early enough.
    UnitPick() { withStatusWindow = true; }

    // Runs before the base class is destroyed, while the controller, session and lists that stop()
    // uses still exist.
    ~UnitPick() override { stop(); }

    void start()
    {
        auto& c = startController();
        c.settings.tree.setProperty (ids().ShowTrayIcon, true, nullptr);
        c.settings.tree.setProperty (ids().ShowMainWindowOnDeviceArrival, false, nullptr);
        session().readFromHardware();
        // The broadcaster keeps a plain pointer to the controller, so stop() has to remove it
        // before the controller is deleted.
        session().changeBroadcaster.addChangeListener (&c);
        application->showMainWindow();
        application->updateStatusWindow();
    }

    // Runs before each case as well as at the end. The null checks let it be called when no
    // controller exists.
    void stop()
    {
        // Quitting dismisses the boxes that are open, as the program does at its end.
        if (application->controller != nullptr)
            controller().quit();

        pumpUntil ([]
                   { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
        // The windows were made with a reference to the controller, so they go before it does.
        application->statusWindow = nullptr;
        application->mainWindow = nullptr;

        if (application->controller != nullptr)
            session().changeBroadcaster.removeChangeListener (application->controller.get());

        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
        // Any stop counted while quitting must not reach the next case, which expects 0. The
        // window counters need no reset, as they are only compared with an earlier reading.
        loopStops = 0;
    }

    juce::uint32 locationOf (int index) { return controller().interfaces.getDevice (index)->deviceInfo->locationId; }

    /** What shows: the main window's title, or "status: " and the status line. */
    juce::String describeShown()
    {
        auto* main = application->getMainWindow();
        auto* status = dynamic_cast<StatusWindow*> (application->getStatusWindow());

        // A status window that merely exists beside the visible main window, even hidden, gives
        // "both". No case expects that text, so it fails the check.
        if (main != nullptr && main->isVisible())
            return status == nullptr ? main->getName() : "both";

        if (status != nullptr && status->isVisible())
            return "status: " + status->getText();

        return "nothing";
    }
};

enum class Kind
{
    normal,
    firmwareUpgrade,
    kernelDriver
};

// A normal unit is what makeUnit returns. The other kinds differ from it in one setting each: a
// single configuration, or host access held by a kernel driver.
SimulatedUnit::Ptr makeKind (Kind kind)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);

    if (kind == Kind::firmwareUpgrade)
        unit->setNumConfigurations (1);

    if (kind == Kind::kernelDriver)
        unit->setHostAccess (SimulatedUnit::HostAccess::kernelDriver);

    return unit;
}
} // namespace

TEST_F (UnitPick, everyPickShowsTheRightWindowWithinASecond)
{
    struct Case
    {
        const char* name;
        Kind current, other;
        bool pickGone;     // the other unit leaves while the menu is open
        bool hideFirst;    // the main window was hidden before the pick
        // Compared as a prefix, so text that follows it, such as the location itself, does not
        // matter.
        const char* shows; // start of describeShown()
    };

    const Case cases[] = {
        { "status window: firmware-upgrade unit, pick a normal one", Kind::firmwareUpgrade, Kind::normal, false, false, "Vorn Tyx-A1" },
        { "status window: firmware-upgrade unit, pick one out of reach", Kind::firmwareUpgrade, Kind::kernelDriver, false, false, "status: The Vorn Tyx unit at USB location" },
        { "status window: unit out of reach, pick a normal one", Kind::kernelDriver, Kind::normal, false, false, "Vorn Tyx-A1" },
        { "status window: pick a unit that has left", Kind::firmwareUpgrade, Kind::normal, true, false, "status: VornTyx  " },
        { "main window: pick a firmware-upgrade unit", Kind::normal, Kind::firmwareUpgrade, false, false, "status: VornTyx  " },
        { "main window: pick a unit out of reach", Kind::normal, Kind::kernelDriver, false, false, "status: The Vorn Tyx unit at USB location" },
        { "main window: pick another normal unit", Kind::normal, Kind::normal, false, false, "Vorn Tyx-A1" },
        { "main window: pick a unit that has left", Kind::normal, Kind::normal, true, false, "Vorn Tyx-A1" },
        { "hidden main window: pick its own unit", Kind::normal, Kind::firmwareUpgrade, false, true, "Vorn Tyx-A1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stop();
        // The order fixes the indices used below: the current unit is 0 and the other one 1.
        unitsToPlug.add (makeKind (c.current));
        unitsToPlug.add (makeKind (c.other));
        start();

        if (c.hideFirst)
        {
            ASSERT_NE (application->getMainWindow(), nullptr);
            application->getMainWindow()->setVisible (false);
        }

        // The hidden-window case picks the current unit itself, the rest pick the other one.
        const auto index = c.hideFirst ? 0 : 1;
        // Read before the unit is unplugged, because afterwards it is no longer in the list to be
        // asked.
        const auto location = locationOf (index);

        if (c.pickGone)
        {
            bus->unplug (devices[1]);
            // Waits until the controller's own list has dropped the unit, so the pick is made with
            // a location that no longer matches a listed device.
            pumpUntil ([this]
                       { return controller().interfaces.devices.size() == 1; });
        }

        const auto start = juce::Time::getMillisecondCounter();
        controller().pickUnit (location);

        const auto shown = pumpUntil ([&]
                                      { return describeShown().startsWith (c.shows); },
                                      1000);
        EXPECT_TRUE (shown) << describeShown() << " after " << (juce::Time::getMillisecondCounter() - start) << " ms";

        // It stays so: nothing made and deleted again behind it.
        const auto made = windowsMade + statusWindowsMade;
        pumpFor (200);
        EXPECT_TRUE (describeShown().startsWith (c.shows)) << describeShown();
        EXPECT_EQ (windowsMade + statusWindowsMade, made);
        EXPECT_EQ (loopStops, 0);
    }
}
