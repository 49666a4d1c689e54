// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiFixture.h"

using namespace vorn::test;

namespace
{
using Module = std::pair<juce::uint8, juce::uint8>; // module type code, actual type

// Fixture for the tests below. A test queues simulated units with plug(), calls startAndRead(),
// then builds the content or shows the window. Later changes on the bus are waited for with
// pumpUntil(), and a synchronous session message then makes the content catch up before the next
// check.
struct MainContent : public UiFixture
{
    // Only queues the unit in unitsToPlug, so a test can still alter it before startAndRead(), as
    // the firmware-upgrade test does through unitsToPlug[1].
    void plug (Module slot0, Module slot1, juce::uint16 firmware = 0x4830)
    {
        SimulatedUnit::Ptr unit (new SimulatedUnit());
        unit->setFirmwareVersion (firmware);
        unit->setModule (0, slot0.first, slot0.second);
        unit->setModule (1, slot1.first, slot1.second);
        unitsToPlug.add (unit);
    }
};

const Module none { 0, 0 }, aModule { 1, 1 }, cModule { 7, 7 }, tModule { 6, 6 }, lModule { 4, 4 }, hModule { 9, 9 };
} // namespace

TEST_F (MainContent, tabsFollowTheModules)
{
    struct Case
    {
        const char* name;
        Module slot0, slot1;
        juce::StringArray tabs;
    };
    // "Options" closes each list. Two combination modules share one "Tyx-C" tab and leave no
    // "Channels", while an empty slot beside one of them still brings "Channels".
    const Case cases[] = {
        { "analog and combination", aModule, cModule, { "Channels", "Tyx-C", "Options" } },
        { "two combination modules", cModule, cModule, { "Tyx-C", "Options" } },
        { "combination and empty slot", cModule, none, { "Channels", "Tyx-C", "Options" } },
        { "analog and TDM", lModule, tModule, { "Channels", "TDM", "Options" } },
        { "no module", none, none, { "Channels", "Options" } },
        { "headphone and TDM v3", hModule, { 11, 11 }, { "Channels", "TDM", "Options" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Comes before plug(), so that a row is not judged with the units queued for the row
        // before it.
        restart();
        plug (c.slot0, c.slot1);
        startAndRead();

        auto content = makeContent();
        EXPECT_EQ (tabNames (*content), c.tabs);
        // The expected tab list also decides the page pointers: a page exists exactly when its tab
        // does, and is null otherwise.
        EXPECT_EQ (content->channelsTab != nullptr, c.tabs.contains ("Channels"));
        EXPECT_EQ (content->tdmPage != nullptr, c.tabs.contains ("TDM"));
        EXPECT_EQ (content->comboPage != nullptr, c.tabs.contains ("Tyx-C"));
        // Each row plugs a single unit, so there is nothing to choose between.
        EXPECT_FALSE (content->unitBox.isVisible());
    }
}

TEST_F (MainContent, selectedTabIsKeptByName)
{
    // L and T modules give the tabs Channels, TDM and Options, at indexes 0, 1 and 2.
    plug (lModule, tModule);
    startAndRead();

    {
        auto content = makeContent();
        EXPECT_EQ (content->tabs.getCurrentTabName(), "Channels");
        content->tabs.setCurrentTabIndex (2);
        // The synchronous message runs the listeners before it returns, so the next line sees the
        // tabs after the content has handled the change.
        session().changeBroadcaster.sendSynchronousChangeMessage();
        EXPECT_EQ (content->tabs.getCurrentTabName(), "Options");

        // Leaves TDM selected when the scope ends. This is the name the settings must hold
        // afterwards.
        content->tabs.setCurrentTabIndex (1);
    }

    // A new content opens on the tab the last one showed.
    EXPECT_EQ (controller().settings.tree[ids().SelectedTab].toString(), "TDM");
    auto content = makeContent();
    EXPECT_EQ (content->tabs.getCurrentTabName(), "TDM");

    // A tab that the next unit lacks gives the first one.
    bus->getDevices()[0]->getUnit().setModule (1, 4);
    bus->reenumerate (bus->getDevices()[0]->getLocationId());
    // The second condition keeps the wait from ending while no unit is connected, when a missing T
    // module would prove nothing.
    ASSERT_TRUE (pumpUntil ([this]
                            { return hasTModule (controller()) == false && isInterfaceConnected (controller()); }));
    // The session has to hold the new module's state before the message makes the content rebuild
    // from it.
    session().readFromHardware();
    session().changeBroadcaster.sendSynchronousChangeMessage();
    // This is still the content built before the module changed, so its tabs were replaced in
    // place.
    EXPECT_EQ (tabNames (*content), juce::StringArray ({ "Channels", "Options" }));
    EXPECT_EQ (content->tabs.getCurrentTabName(), "Channels");
}

TEST_F (MainContent, unitBoxListsUnitsWhenThereAreSeveral)
{
    plug (aModule, none);
    startAndRead();
    // Set before the content is built, so that the first filling of the box already uses it.
    controller().interfaces.getCurrentDevice()->customName = "Bench left";

    auto content = makeContent();
    EXPECT_FALSE (content->unitBox.isVisible());
    // The box is filled even for one unit; only its visibility depends on there being several.
    EXPECT_EQ (content->unitBox.getNumItems(), 1);

    SimulatedUnit::Ptr second (new SimulatedUnit());
    second->setModule (0, 4);
    // The description ends with this location in hex without the leading zero, hence "1230000" in
    // the check below.
    second->setLocationId (0x01230000);
    bus->plug (second);
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.devices.size() == 2; }));
    session().changeBroadcaster.sendSynchronousChangeMessage();

    EXPECT_TRUE (content->unitBox.isVisible());
    ASSERT_EQ (content->unitBox.getNumItems(), 2);
    EXPECT_EQ (content->unitBox.getItemText (0), "Bench left");
    EXPECT_EQ (content->unitBox.getItemText (1), controller().interfaces.getDevice (1)->getDescription());
    EXPECT_TRUE (content->unitBox.getItemText (1).endsWith ("  1230000"));
    // The arrival of a second unit does not move the selection away from the current one.
    EXPECT_EQ (content->unitBox.getSelectedItemIndex(), 0);

    // Picking the other unit makes it current and rebuilds for it.
    content->unitBox.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (controller().interfaces.getCurrentDevice(), controller().interfaces.getDevice (1));
    ASSERT_TRUE (pumpUntil ([this]
                            { return session().tree[ids().TyxModel].toString() == "Tyx-L1"; }));
    EXPECT_EQ (content->unitBox.getSelectedItemIndex(), 1);
    EXPECT_EQ (content->unitBox.getNumItems(), 2);
}

TEST_F (MainContent, anItemOfTheUnitBoxPicksItsOwnUnitOrNone)
{
    // Three slow units, the first current: the window is rebuilt only once the read
    // after a change has been delivered (on the poll thread, as in the program), and
    // meanwhile the box still holds the units as they were.
    for (const juce::uint32 location : { 0x11u, 0x22u, 0x33u })
    {
        plug (aModule, none);
        unitsToPlug.getLast()->setLocationId (location);
        unitsToPlug.getLast()->setLatency (25);
    }

    startAndRead();
    controller().pollThread.start();
    auto content = makeContent();
    ASSERT_EQ (content->unitBox.getNumItems(), 3);

    // A menu opened before the box was rebuilt gives the item id it had then.
    struct Case
    {
        const char* name;
        juce::uint32 leaving;
        int item;
        juce::int64 current; // the location then current
        bool chosenInAMenuOpenedBefore = false;
    };

    const Case cases[] = {
        { "the unit of the item left, chosen in a menu opened before", 0x22, 1, 0x11, true },   // 11, 22, 33
        { "the unit of the item left", 0x22, 2, 0x11 },                                         // 11, 33, 22
        { "a unit before the item left", 0x11, 2, 0x22 },                                       // 11, 33, 22
        { "a unit before the item left, chosen in a menu opened before", 0x33, 2, 0x11, true }, // 33, 22, 11
    };

    const auto currentLocation = [this]
    { return (juce::int64) controller().interfaces.getCurrentDevice()->deviceInfo->locationId; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto itemId = content->unitBox.getItemId (c.item);
        ASSERT_TRUE (bus->unplug (c.leaving));
        ASSERT_TRUE (pumpUntil ([this]
                                { return controller().interfaces.devices.size() == 2; }));

        if (c.chosenInAMenuOpenedBefore)
        {
            ASSERT_TRUE (pumpUntil ([&]
                                    { return session().hasReadCurrentUnit() && content->unitBox.getNumItems() == 2; },
                                    5000));
            content->unitBox.setSelectedId (itemId, juce::sendNotificationSync); // as the menu's callback does
        }
        else
        {
            ASSERT_EQ (content->unitBox.getNumItems(), 3) << "rebuilt before the item was chosen";
            content->unitBox.setSelectedItemIndex (c.item, juce::sendNotificationSync);
        }

        EXPECT_EQ (currentLocation(), c.current);

        // The box follows once the read is delivered, and shows the current unit; the unit
        // comes back for the next case.
        ASSERT_TRUE (pumpUntil ([&]
                                { return session().hasReadCurrentUnit() && content->unitBox.getNumItems() == 2; },
                                5000));
        pumpFor (50);
        EXPECT_EQ (content->unitBox.getText(), controller().interfaces.getCurrentDevice()->getDescription());
        auto back = makeUnit (ModuleType::aModule, ModuleType::none);
        back->setLocationId (c.leaving);
        back->setLatency (25);
        bus->plug (back);
        ASSERT_TRUE (pumpUntil ([&]
                                { return session().hasReadCurrentUnit() && content->unitBox.getNumItems() == 3; },
                                5000));
    }
}

TEST_F (MainContent, unitBoxListsOnlyTheUnitsThatAreThere)
{
    // A unit that works and one waiting in its firmware-upgrade mode, which the session skips.
    plug (aModule, none);
    plug (lModule, none);
    // Set on the queued unit before startAndRead(), so that the two units sit at different
    // locations.
    unitsToPlug[1]->setLocationId (0x01230000);
    unitsToPlug[1]->setNumConfigurations (1);
    startAndRead();
    auto content = makeContent();
    // The box follows the device list and not the connection, so the unit that the session skips
    // is listed too.
    ASSERT_EQ (content->unitBox.getNumItems(), 2);

    // The working unit leaves: the waiting one becomes current, and nothing is connected.
    ASSERT_TRUE (bus->unplug (devices[0]));
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.devices.size() == 1; }));
    session().changeBroadcaster.sendSynchronousChangeMessage();
    ASSERT_FALSE (isInterfaceConnected (controller()));

    ASSERT_EQ (content->unitBox.getNumItems(), 1);
    EXPECT_EQ (content->unitBox.getItemText (0), controller().interfaces.getDevice (0)->getDescription());
    EXPECT_EQ (content->unitBox.getSelectedItemIndex(), 0);
    EXPECT_FALSE (content->unitBox.isVisible());

    // The last one leaves too: the box is empty, and the tabs keep what they showed.
    const auto tabs = tabNames (*content);
    ASSERT_TRUE (bus->unplug (devices[1]));
    ASSERT_TRUE (pumpUntil ([this]
                            { return controller().interfaces.devices.isEmpty(); }));
    session().changeBroadcaster.sendSynchronousChangeMessage();
    EXPECT_EQ (content->unitBox.getNumItems(), 0);
    EXPECT_EQ (tabNames (*content), tabs);
}

TEST_F (MainContent, titleRule)
{
    struct Case
    {
        const char* unit;
        const char* document;
        bool changed;
        const char* title;
    };
    // The star belongs to the document's name, so without a document a changed session still shows
    // the bare unit name.
    const Case cases[] = {
        { "Vorn Tyx-A1", "", false, "Vorn Tyx-A1" },
        { "Vorn Tyx-A1", "", true, "Vorn Tyx-A1" },
        { "Bench", "measurement", false, "measurement - Bench" },
        { "Bench", "measurement", true, "measurement* - Bench" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainWindow::makeTitle (c.unit, c.document, c.changed), juce::String (c.title)) << c.title;
}

TEST_F (MainContent, windowFollowsTheSessionAndGoesWithTheLastUnit)
{
    plug (aModule, lModule);
    startAndRead();
    application->showMainWindow();

    auto* w = window();
    ASSERT_NE (w, nullptr);
    EXPECT_EQ (w->getName(), "Vorn Tyx-AL");
    EXPECT_TRUE (w->isVisible());
    // The window must use its own constrainer member, or the minimum width checked next would not
    // limit it.
    EXPECT_EQ (w->getConstrainer(), &w->constrainer);
    EXPECT_EQ (w->constrainer.getMinimumWidth(), 950);

    // A custom name replaces the model name.
    controller().interfaces.getCurrentDevice()->customName = "Bench";
    session().changeBroadcaster.sendSynchronousChangeMessage();
    EXPECT_EQ (window()->getName(), "Bench");

    // With a session file the title names it, with "*" while it has changed.
    auto* document = session().document.get();
    ASSERT_NE (document, nullptr);
    // Only the name matters here, and the title drops its extension. The star is expected without
    // the test setting the changed flag.
    document->setFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("measurement.Tyx-AL"));
    ASSERT_TRUE (pumpUntil ([this]
                            { return window()->getName() == "measurement* - Bench"; }));
    // Clearing the flag also matters for the close button below: with unsaved changes, closing
    // asks a question first and leaves the window visible.
    document->setChangedFlag (false);
    ASSERT_TRUE (pumpUntil ([this]
                            { return window()->getName() == "measurement - Bench"; }));

    // Closing hides the window and keeps it.
    window()->closeButtonPressed();
    ASSERT_NE (window(), nullptr);
    EXPECT_FALSE (window()->isVisible());

    // A session change leaves it hidden; asking for it brings it back rather than
    // making another.
    auto* hidden = window();
    session().changeBroadcaster.sendSynchronousChangeMessage();
    // showMainWindow() leaves an existing hidden window hidden; bringWindowBack() is the call that
    // shows it.
    application->showMainWindow();
    EXPECT_EQ (window(), hidden);
    EXPECT_FALSE (window()->isVisible());
    application->bringWindowBack();
    EXPECT_EQ (window(), hidden);
    EXPECT_TRUE (window()->isVisible());
    EXPECT_EQ (windowsMade, 1);

    // Removing the last unit deletes it, and it saved its place.
    bus->unplug (devices[0]);
    // The window is deleted from the message loop. After this wait, w and hidden point to a
    // deleted object and must not be used.
    ASSERT_TRUE (pumpUntil ([this]
                            { return window() == nullptr; }));
    // The settings belong to the controller and outlive the window, so they can still be read
    // here.
    EXPECT_TRUE (controller().settings.tree.hasProperty (ids().MainWindowState));
    EXPECT_TRUE (controller().settings.tree.hasProperty (ids().SelectedTab));
}
