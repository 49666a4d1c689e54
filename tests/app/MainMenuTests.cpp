// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
/** One line per item: its text, "-" for a separator, "[off]" when disabled, "[x]"
    when ticked, and "> " before a submenu's name. */
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
        {
            lines.add ("-");
            continue;
        }

        // Only this level is described. A submenu shows up as its name, so its own items need a
        // second call, as recentMenu() makes possible.
        auto line = juce::String (item.subMenu != nullptr ? "> " : "") + item.text;

        if (! item.isEnabled)
            line << " [off]";

        if (item.isTicked)
            line << " [x]";

        lines.add (line);
    }

    return lines;
}

// Searches the top level only and returns the first item with exactly this text, or null. The
// pointer refers into the given menu, so the caller must keep that menu in a variable for as long
// as it uses the item.
const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();

    return nullptr;
}

// Gives each test a folder of its own for session files. TemporaryFile only picks an unused name,
// so SetUp has to create the folder, and TearDown has to empty it because the files inside would
// keep it from being removed. The tests plug their units and call startController() before they
// use the accessors below.
struct MainMenuTest : public AppFixture
{
    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }

    MainMenu& menu() { return *controller().commander.mainMenu; }
    juce::RecentlyOpenedFilesList& recent() { return controller().commander.recentFiles; }

    juce::PopupMenu fileMenu()
    {
        // A JUCE menu bar asks for the names before it asks for a menu; the same order is kept
        // here.
        menu().getMenuBarNames();
        return menu().getMenuForIndex (0, "File");
    }

    // Returns a copy, since the File menu it comes from ends with this call. A missing item gives
    // an empty menu, just as an empty submenu does; callers that must tell the two apart also
    // compare the File menu itself.
    juce::PopupMenu recentMenu()
    {
        const auto file = fileMenu();
        const auto* item = findItem (file, "Open recent session");
        return item != nullptr && item->subMenu != nullptr ? *item->subMenu : juce::PopupMenu();
    }

    /** A file on disk, listed as a recent file (the last one listed ends up first). */
    juce::File addRecent (const juce::String& name)
    {
        // The file has to exist, because building the menu drops listed files that are gone from
        // disk. EXPECT is used since ASSERT cannot stand in a function that returns a value.
        const auto file = folder.getFile().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("x"));
        recent().addFile (file);
        return file;
    }

    juce::TemporaryFile folder;
};
} // namespace

TEST_F (MainMenuTest, withoutAUnitFileHasTheSessionCommandsAndWindowSaysTyxNotFound)
{
    startController();

    const juce::StringArray names { "File", "Window", "Help" };
    EXPECT_EQ (menu().getMenuBarNames(), names);
    EXPECT_EQ (menu().menuIds, juce::Array<int> ({ MainMenu::fileMenuId, MainMenu::windowMenuId, MainMenu::helpMenuId }));

    // No "Open recent session" while no unit is connected; Exit stands in for the
    // application menu's quit item.
    const juce::StringArray file { "New session [off]", "Open a session file [off]", "Save session file [off]",
                                   "Save session file as... [off]", "-", "Exit" };
    // The name is left empty here: the index alone picks the menu.
    EXPECT_EQ (describe (menu().getMenuForIndex (0, {})), file);

    const auto window = menu().getMenuForIndex (1, {});
    EXPECT_EQ (describe (window), juce::StringArray ("Tyx not found [off]"));
    ASSERT_NE (findItem (window, "Tyx not found"), nullptr);
    EXPECT_EQ (findItem (window, "Tyx not found")->itemID, MainMenu::noUnitItemId);

    EXPECT_EQ (describe (menu().getMenuForIndex (2, {})), juce::StringArray ("About Tyx Control Panel"));
    EXPECT_EQ (describe (menu().extraAppleMenu), juce::StringArray ("About Tyx Control Panel"));
    // An index past the last menu gives an empty menu.
    EXPECT_TRUE (describe (menu().getMenuForIndex (3, {})).isEmpty());

    // Command items carry their command and key press.
    const auto fileMenu = menu().getMenuForIndex (0, {});
    // The pointer refers into the local fileMenu, which therefore has to outlive the checks below.
    // With a command manager set on the item, JUCE invokes the command whose ID is the item's ID.
    const auto* save = findItem (fileMenu, "Save session file");
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->itemID, Commander::saveSessionCommand);
    EXPECT_EQ (save->commandManager, &controller().commander.commandManager);
}

TEST_F (MainMenuTest, recentSessionsShowOnlyTheFilesOfTheCurrentModel)
{
    // In the first case Old, Other and New are added in that order, so the list runs New, Other,
    // Old. Other has the extension of another model and drops out, which leaves New and Old. New
    // is written with a lower-case extension, so the match must ignore case. "Clear menu" stays as
    // long as the list holds a file, even when none of them belongs to this model.
    struct Case
    {
        const char* name;
        juce::StringArray files; // oldest first
        juce::StringArray submenu;
        const char* submenuItem;
    };

    // The framework drops a separator at the top of a menu and disables an empty submenu.

    const Case cases[] = {
        { "two models", { "Old.Tyx-A1", "Other.Tyx-A2", "New.tyx-a1" }, { "New.tyx-a1", "Old.Tyx-A1", "-", "Clear menu" }, "> Open recent session" },
        { "another model only", { "Other.Tyx-A2", "Plain.txt" }, { "Clear menu" }, "> Open recent session" },
        { "empty list", {}, {}, "> Open recent session [off]" },
    };

    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startController();
    session().readFromHardware();

    for (const auto& c : cases)
    {
        // The list is carried over from case to case, so each one starts by emptying it.
        recent().clear();

        for (const auto& name : c.files)
            addRecent (name);

        EXPECT_EQ (describe (recentMenu()), c.submenu) << c.name;

        const juce::StringArray file { "New session", "Open a session file", c.submenuItem, "Save session file",
                                       "Save session file as...", "-", "Exit" };
        EXPECT_EQ (describe (fileMenu()), file) << c.name;
    }
}

TEST_F (MainMenuTest, filesGoneFromDiskLeaveTheListWhenTheMenuIsBuilt)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startController();
    session().readFromHardware();

    const auto kept = addRecent ("Kept.Tyx-A1");
    const auto gone = addRecent ("Gone.Tyx-A1");
    ASSERT_TRUE (gone.deleteFile());

    // This call builds the menu and so does the removal; the list below must be checked after it,
    // or it would still name the deleted file.
    EXPECT_EQ (describe (recentMenu()), juce::StringArray ({ "Kept.Tyx-A1", "-", "Clear menu" }));
    EXPECT_EQ (recent().getAllFilenames(), juce::StringArray (kept.getFullPathName()));

    // In memory only: the setting follows at the next save of the list.
    EXPECT_EQ (controller().settings.tree[ids().RecentFiles].toString(), juce::String());
}

TEST_F (MainMenuTest, windowListsTheUnitsAndPickingOneMakesItCurrent)
{
    // The order of plugging is the order of the devices: index 0 is the first unit, and index 1
    // the one with two modules of the same type, whose description starts with Tyx-H2.
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    unitsToPlug.add (makeUnit (ModuleType::hModule, ModuleType::hModule));
    startController();
    session().readFromHardware();

    auto& units = controller().interfaces;
    ASSERT_EQ (units.devices.size(), 2);
    const auto first = units.getDevice (0)->getDescription();
    const auto second = units.getDevice (1)->getDescription();
    EXPECT_TRUE (second.startsWith ("Tyx-H2  ")) << second;

    menu().getMenuBarNames();
    const auto window = menu().getMenuForIndex (1, {});
    EXPECT_EQ (describe (window), juce::StringArray (first, second));

    const auto* item = findItem (window, second);
    ASSERT_NE (item, nullptr);
    ASSERT_NE (item->action, nullptr);
    // No popup is open, so the item's action is called directly. The current device changes within
    // the call, while the window has to wait for the message loop.
    item->action();
    EXPECT_EQ (units.getCurrentDevice(), units.getDevice (1));

    // Not from inside the pick: the window is made from the loop, once the session has
    // read the unit, and only once.
    EXPECT_EQ (windowsMade, 0);
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return windowsMade == 1; }));
    EXPECT_EQ (session().tree[ids().TyxModel], "Tyx-H2");
    // Pumping on after the first window gives a second one the time to appear and be counted.
    vorn::test::pumpFor (100);
    EXPECT_EQ (windowsMade, 1);
}

TEST_F (MainMenuTest, openingARecentFileKeepsItOnTopOrDropsItWhenItFails)
{
    vorn::test::AlertRecorder alerts;
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startController();
    session().readFromHardware();

    const auto good = folder.getFile().getChildFile ("Good.Tyx-A1");
    ASSERT_TRUE (session().document->saveDocument (good).wasOk());
    const auto bad = addRecent ("Bad.Tyx-A1");
    // The list now runs Good, Bad, and the next line puts Newest on top. Good is thus second when
    // it is opened, so finding it first afterwards shows that opening moved it.
    recent().addFile (good);
    addRecent ("Newest.Tyx-A1");

    menu().openRecentFile (good.getFullPathName());
    EXPECT_EQ (recent().getFile (0), good);
    EXPECT_EQ (session().document->getFile(), good);
    // Opening through the menu also writes the list to the settings, one path per line; adding a
    // file to the list alone does not.
    EXPECT_EQ (controller().settings.tree[ids().RecentFiles].toString(), recent().getAllFilenames().joinIntoString ("\n"));

    // A file of the right name but no session in it: the framework's box, then it goes.
    menu().openRecentFile (bad.getFullPathName());
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return alerts.numOpen() == 1; }));
    EXPECT_EQ (alerts.alerts.back().title, "Failed to open file...");
    EXPECT_TRUE (alerts.alerts.back().message.contains ("Invalid file format"));
    EXPECT_FALSE (recent().getAllFilenames().contains (bad.getFullPathName()));
    EXPECT_FALSE (controller().settings.tree[ids().RecentFiles].toString().contains (bad.getFullPathName()));
    // A failed open leaves the session with the document it had.
    EXPECT_EQ (session().document->getFile(), good);
    // The last check counts open alerts, so this one must be gone by then.
    alerts.dismissAll();

    // Without a session document nothing happens at all.
    session().document = nullptr;
    // Taken after the document is dropped, so the comparison covers this call alone.
    const auto before = recent().getAllFilenames();
    menu().openRecentFile (folder.getFile().getChildFile ("Missing.Tyx-A1").getFullPathName());
    EXPECT_EQ (recent().getAllFilenames(), before);
    EXPECT_EQ (alerts.numOpen(), 0);
}

TEST_F (MainMenuTest, aUnitInFirmwareUpgradeModeGetsItsWayOutInTheFileMenuAndTheStatusLine)
{
    auto waiting = makeUnit (ModuleType::aModule, ModuleType::none);
    // A single configuration is what makes the simulated unit count as being in firmware upgrade
    // mode. It is set before the unit is plugged in.
    waiting->setNumConfigurations (1);
    unitsToPlug.add (waiting);
    startController();
    session().readFromHardware();

    const auto file = describe (fileMenu());
    EXPECT_TRUE (file.contains ("Download firmware")) << file.joinIntoString (", ");
    EXPECT_TRUE (file.contains ("Revert firmware")) << file.joinIntoString (", ");

    auto& units = controller().interfaces;
    const auto description = units.getDevice (0)->getDescription();
    EXPECT_EQ (controller().describeWhyNoMainWindow(), description + Controller::firmwareUpgradeWayOut);

    // A unit that works, plugged in beside it, is one pick away; two are named together.
    devices.add (bus->plug (makeUnit (ModuleType::lModule, ModuleType::none)));
    // A unit plugged in while the controller runs is noticed through the message loop, so the text
    // can only be checked once the device list has grown.
    ASSERT_TRUE (vorn::test::pumpUntil ([&units]
                                        { return units.devices.size() == 2; }));
    EXPECT_EQ (controller().describeWhyNoMainWindow(),
               description + Controller::firmwareUpgradeWayOut + " " + units.getDevice (1)->getDescription() + Controller::anotherUnitBeside);

    devices.add (bus->plug (makeUnit (ModuleType::aModule, ModuleType::none)));
    ASSERT_TRUE (vorn::test::pumpUntil ([&units]
                                        { return units.devices.size() == 3; }));
    // With one other unit the text names it; from two on, a general sentence replaces the names.
    EXPECT_EQ (controller().describeWhyNoMainWindow(), description + Controller::firmwareUpgradeWayOut + Controller::otherUnitsBeside);

    // A unit that works has no firmware items in its File menu.
    units.setCurrentDeviceIndex (1);
    EXPECT_FALSE (describe (fileMenu()).contains ("Download firmware"));
}
