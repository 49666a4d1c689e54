// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
// Checks the application's command target: how its commands are described, when they are enabled,
// which of them refresh the command states, how the recent-file list is kept and when session
// errors open boxes. Tests put units and stored settings in place first and then start a
// controller, whose commander and session they query. Enabled states are read through
// getCommandInfo and folded into a 16-character string, so one comparison covers the whole set.
// Notices and warning boxes arrive through the message loop, which has to be pumped before they
// are counted.
struct CommanderTest : public AppFixture
{
    Commander& commander() { return controller().commander; }

    juce::ApplicationCommandInfo infoFor (int id)
    {
        juce::ApplicationCommandInfo info (id);
        // Asks the target directly, so the flags are worked out afresh at each call and not taken
        // from the manager's registered copy.
        commander().getCommandInfo (id, info);
        return info;
    }

    /** '1' for each enabled command, from 1 to 16. */
    juce::String enabledCommands()
    {
        juce::String states;

        // Command n lands at index n - 1, so the order of the ids is what makes the string
        // comparable with the tables below.
        for (int id = 1; id <= 16; ++id)
            states << ((infoFor (id).flags & juce::ApplicationCommandInfo::isDisabled) != 0 ? "0" : "1");

        return states;
    }

    /** A session document as the read makes it, without reading the unit. */
    void giveSessionADocument()
    {
        // Needs a started controller, since the document is built on its session.
        session().document = std::make_unique<Session::Document> (session(), "Tyx-A1");
    }
};

/** Counts the command manager's notices that command states changed. */
struct CommandStatusCounter : public juce::ApplicationCommandManagerListener
{
    // The manager keeps a plain pointer to this listener, so it has to outlive the counter, whose
    // destructor takes the pointer out again.
    explicit CommandStatusCounter (juce::ApplicationCommandManager& managerToWatch)
        : manager (managerToWatch)
    {
        manager.addListener (this);
    }
    ~CommandStatusCounter() override { manager.removeListener (this); }

    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    // The manager sends this from an asynchronous update, so several state changes made before the
    // message loop runs count as one.
    void applicationCommandListChanged() override { ++changes; }

    juce::ApplicationCommandManager& manager;
    int changes = 0;
};
} // namespace

// Compares the command table with two sources: what the target reports and what the manager has
// registered.
TEST_F (CommanderTest, everyCommandHasItsNameDescriptionCategoryAndKey)
{
    struct Case
    {
        int id;
        const char* name;
        const char* description;
        const char* category;
        // 0 means that the command has no default key.
        juce::juce_wchar key;
    };

    const Case cases[] = {
        { 1, "New session", "Create a new session", "File", 'n' },
        { 2, "Open a session file", "Open a session", "File", 'o' },
        { 3, "Save session file", "Save the current session", "File", 's' },
        { 4, "Save session file as...", "Save the current session with a different file name...", "File", 0 },
        { 5, "Clear menu", "Clear list of most recent files", "File", 0 },
        { 6, "Exit", "Save the current session and exit", "File", 0 },
        { 7, "Reset TDM module", "Reset the TDM module", "TDM", 0 },
        { 8, "Load TDM module", "Load the TDM module firmware", "TDM", 0 },
        { 9, "Read TDM registers", "Read the TDM module registers", "TDM", 0 },
        { 10, "Update TDM settings", "Update the TDM module settings", "TDM", 0 },
        { 11, "Update Tyx-C firmware", "Update Tyx-C module firmware", "Tyx-C", 0 },
        { 12, "Download firmware", "Download Tyx firmware", "TDM", 0 },
        { 13, "Revert firmware", "Revert Tyx firmware to factory image", "TDM", 0 },
        { 14, "Show main window", "Show the main window", "Window", 0 },
        { 15, "Hide main window", "Hide the main window", "Window", 0 },
        { 16, "About Tyx Control Panel", "About Tyx Control Panel", "Help", 0 },
    };

    startController();

    juce::Array<juce::CommandID> all;
    commander().getAllCommands (all);
    // Array equality includes the order, so the ids have to be listed in ascending order as well
    // as be complete.
    EXPECT_EQ (all, juce::Array<juce::CommandID> ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }));
    // The chain of command targets ends here; a command not handled by the commander is not passed
    // on.
    EXPECT_EQ (commander().getNextCommandTarget(), nullptr);

    for (const auto& c : cases)
    {
        const auto info = infoFor (c.id);
        EXPECT_EQ (info.shortName, c.name) << c.id;
        EXPECT_EQ (info.description, c.description) << c.id;
        EXPECT_EQ (info.categoryName, c.category) << c.id;
        // The disabled bit is masked out because it depends on the unit and session; no other
        // flag, such as ticked or hidden, may be set.
        EXPECT_EQ (info.flags & ~juce::ApplicationCommandInfo::isDisabled, 0) << c.id;

        if (c.key != 0)
        {
            ASSERT_EQ (info.defaultKeypresses.size(), 1) << c.id;
            // commandModifier is Cmd on macOS and Ctrl elsewhere. The text character 0 matches any
            // character in the comparison.
            EXPECT_EQ (info.defaultKeypresses[0], juce::KeyPress (c.key, juce::ModifierKeys::commandModifier, 0)) << c.id;
        }
        else
        {
            EXPECT_TRUE (info.defaultKeypresses.isEmpty()) << c.id;
        }

        // The command manager knows them as the table says.
        ASSERT_NE (commander().commandManager.getCommandForID (c.id), nullptr) << c.id;
        EXPECT_EQ (commander().commandManager.getNameOfCommand (c.id), c.name) << c.id;
    }
}

// Each row sets up units, session and TDM version from scratch and compares the 16 states at once,
// so a rule that changes shows up as a differing digit in the rows it touches.
TEST_F (CommanderTest, enablingRulesFollowTheUnitTheSessionAndTheTdmModel)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot0, slot1;
        // Commands 12 and 13 depend on this: the rows with 0x4F and 0x50 differ in nothing else
        // and sit on either side of the limit.
        juce::uint16 firmware;
        bool plugged, document, firmwareUpgradeMode;
        juce::uint16 tdmVersion;
        // Read by position: in "1111111111011111" the eleventh digit is 0, so command 11 is
        // disabled and the other fifteen are enabled.
        const char* enabled;            // commands 1 to 16
        // The default lets the other rows leave this field out.
        bool anotherUnitPicked = false; // beside it, alike, and picked but not read yet
    };

    const Case cases[] = {
        { "no unit", ModuleType::aModule, ModuleType::none, 0x4830, false, false, false, 0xFFFF, "0000110000000111" },
        { "unit without document", ModuleType::aModule, ModuleType::none, 0x4830, true, false, false, 0xFFFF, "0000110000011111" },
        { "unit with document", ModuleType::aModule, ModuleType::none, 0x4830, true, true, false, 0xFFFF, "1111110000011111" },
        { "TDM module not loaded", ModuleType::aModule, ModuleType::tModuleV2, 0x4830, true, true, false, 0xFFFF, "1111111100011111" },
        { "TDM module loaded", ModuleType::tModuleV3, ModuleType::none, 0x4830, true, true, false, 0x228, "1111111111011111" },
        { "combination module", ModuleType::cModule, ModuleType::none, 0x4830, true, true, false, 0xFFFF, "1111110000111111" },
        { "firmware 0x4f", ModuleType::aModule, ModuleType::none, 0x4F, true, true, false, 0xFFFF, "1111110000000111" },
        { "firmware 0x50", ModuleType::aModule, ModuleType::none, 0x50, true, true, false, 0xFFFF, "1111110000011111" },
        { "firmware 0x50 upgrade mode", ModuleType::none, ModuleType::none, 0x50, true, true, true, 0xFFFF, "0000110000011111" },
        { "TDM and combination modules", ModuleType::tModuleV3, ModuleType::cModule, 0x4830, true, true, false, 0x228, "1111111111111111" },
        { "the same, another unit current and not read yet", ModuleType::tModuleV3, ModuleType::cModule, 0x4830, true, true, false, 0x228,
          "1111110000011111", true },
    };

    for (const auto& c : cases)
    {
        // The old controller goes before the units and devices of the previous row are cleared,
        // and no state is carried into the next row.
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();

        if (c.plugged)
        {
            auto unit = makeUnit (c.slot0, c.slot1, c.firmware);

            // A unit in firmware upgrade mode is recognised here by its single configuration.
            if (c.firmwareUpgradeMode)
                unit->setNumConfigurations (1);

            unitsToPlug.add (unit);
        }

        if (c.anotherUnitPicked)
        {
            // Same modules and firmware as the first unit, so the location set next is what tells
            // the two apart.
            unitsToPlug.add (makeUnit (c.slot0, c.slot1, c.firmware));
            unitsToPlug.getLast()->setLocationId (0x22);
        }

        startController();

        if (c.document)
            giveSessionADocument();

        if (c.anotherUnitPicked)
        {
            // Replaced before the read, so that jobs it starts for either module do not open a
            // window.
            session().tdmConfiguration.makeWorker = JobWorker::makeWithoutWindow;
            session().comboModuleConfiguration.makeWorker = JobWorker::makeWithoutWindow;
            // The first unit is read, and then index 1 makes the second one current without a
            // read. Commands 7 to 11 go off although both units carry the same modules, while 1 to
            // 6 stay on.
            session().readFromHardware();
            controller().interfaces.setCurrentDeviceIndex (1);
        }

        // Set after any read, so the row's version is the one in force when the states are taken.
        session().tdmConfiguration.version = c.tdmVersion;
        EXPECT_EQ (enabledCommands(), c.enabled) << c.name;
    }
}

// Calls perform directly, which skips the manager's check for disabled commands. That way 9 and 7
// can run with no unit plugged in.
TEST_F (CommanderTest, everyCommandButShowAndHideRefreshesTheCommandStates)
{
    vorn::test::AlertRecorder alerts;
    startController();

    // As after start-up without a unit: the status window is there already.
    application->updateStatusWindow();
    // Lets notices still pending from start-up arrive before the counter starts to listen.
    vorn::test::pumpFor (30);
    CommandStatusCounter counter (commander().commandManager);

    for (int id : { 5, 14, 15, 16, 9, 7 })
    {
        counter.changes = 0;
        EXPECT_TRUE (commander().perform (juce::ApplicationCommandTarget::InvocationInfo (id))) << id;
        vorn::test::pumpFor (30);
        // Exactly one notice is expected, not at least one; showing and hiding the window leave
        // the states alone.
        EXPECT_EQ (counter.changes, (id == 14 || id == 15) ? 0 : 1) << id;
    }

    counter.changes = 0;
    // One past the last id: perform has to report it as not handled and send no refresh.
    juce::ApplicationCommandTarget::InvocationInfo unknown (17);
    EXPECT_FALSE (commander().perform (unknown));
    vorn::test::pumpFor (30);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (loopStops, 0);
    EXPECT_EQ (alerts.alerts.size(), 0u);
}

TEST_F (CommanderTest, recentFilesComeFromTheSettingsAndGoBackOnePathALine)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    juce::StringArray paths;

    // Twelve paths are two more than the list keeps. The files do not exist yet, which shows that
    // loading does not drop missing files.
    for (int i = 0; i < 12; ++i)
        paths.add (folder.getFile().getChildFile ("Session" + juce::String (i) + ".Tyx-A1").getFullPathName());

    {
        // The inner scope destroys these settings before the controller opens the same file.
        ApplicationSettings stored (settingsFile.getFile());
        auto lines = paths;
        // Placed among the first ten lines on purpose: cutting to ten before dropping it would
        // leave nine files, Session0 to Session8, instead of Session0 to Session9.
        lines.insert (1, "relative/path.Tyx-A1");
        stored.tree.setProperty (ids().RecentFiles, lines.joinIntoString ("\n"), nullptr);
    }

    // The session needs a unit to read, since the read is what gives it the document used below.
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startController();
    auto& recent = commander().recentFiles;

    // Relative paths are dropped, then the first ten are kept in their order.
    ASSERT_EQ (recent.getNumFiles(), 10);
    EXPECT_EQ (recent.getAllFilenames(), juce::StringArray (paths.begin(), 10));

    // The session's file goes to the top once it exists, and the list is stored.
    session().readFromHardware();
    const auto sessionFile = folder.getFile().getChildFile ("Session5.Tyx-A1");
    // Session5 is already in the list at index 5, so adding it has to move the entry and not make
    // a second one.
    session().document->setFile (sessionFile);
    commander().addSessionToRecentFiles();
    EXPECT_EQ (recent.getFile (0), juce::File (paths[0])) << "not on disk: not added";

    ASSERT_TRUE (sessionFile.replaceWithText ("x"));
    commander().addSessionToRecentFiles();
    EXPECT_EQ (recent.getFile (0), sessionFile);
    // Still ten: Session5 moved from index 5 to the top and no entry was pushed out.
    EXPECT_EQ (recent.getNumFiles(), 10);
    EXPECT_EQ (controller().settings.tree[ids().RecentFiles].toString(), recent.getAllFilenames().joinIntoString ("\n"));

    // "Clear menu" empties the list; the setting follows at the next save.
    commander().commandManager.invokeDirectly (Commander::clearRecentFilesCommand, false);
    EXPECT_EQ (recent.getNumFiles(), 0);
    // Only the list in memory is empty so far; the stored text stays until the controller is
    // destroyed, which saves it. The reference to the list is not used after that.
    EXPECT_TRUE (controller().settings.tree[ids().RecentFiles].toString().isNotEmpty());
    application->controller = nullptr;

    // Opened afresh from disk, so it shows what was saved and not what the old controller held.
    ApplicationSettings after (settingsFile.getFile());
    EXPECT_EQ (after.tree[ids().RecentFiles].toString(), juce::String());
    // The folder holds the session file by now, and TemporaryFile cannot remove a folder that is
    // not empty.
    folder.getFile().deleteRecursively();
}

// The session's message is a value whose changes are delivered asynchronously, so each text that
// should be noticed by itself needs its own pump.
TEST_F (CommanderTest, eachNewErrorTextOfTheSessionShowsOneWarningBox)
{
    vorn::test::AlertRecorder alerts;
    startController();
    auto& message = session().userMessage;

    message = "Error setting MIC gain 1: Error fffffff7";
    message = "Error setting MIC gain 1: Error fffffff7";
    vorn::test::pumpFor (50);
    // Clearing the text opens no box: the count below is two, one for each non-empty text.
    message = juce::String();
    vorn::test::pumpFor (50);
    message = "Second";
    vorn::test::pumpFor (50);

    ASSERT_EQ (alerts.alerts.size(), 2u);
    const auto& first = alerts.alerts[0];
    EXPECT_EQ (first.title, "Vorn Tyx Control Panel");
    EXPECT_EQ (first.message, "Error setting MIC gain 1: Error fffffff7");
    EXPECT_EQ (first.buttons, juce::StringArray ("Close"));
    EXPECT_EQ (first.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (alerts.alerts[1].message, "Second");

    // A text whose box is still open is not stacked again (a unit replugged over and
    // over fails the same way each time).
    message = juce::String();
    // Clearing and setting happen before the pump, so the commander is told of a change and finds
    // the same text while its box is open.
    message = "Second";
    vorn::test::pumpFor (50);
    EXPECT_EQ (alerts.alerts.size(), 2u);

    // The text stays; the session clears it at its next read.
    EXPECT_TRUE (alerts.click ("Close"));
    EXPECT_EQ (message.toString(), "Second");

    // Boxes still open go with the Commander, which they would answer to.
    application->controller = nullptr;
    // One box was closed by the click, so one is still open when the controller goes; the pump
    // lets its dismissal arrive.
    vorn::test::pumpFor (20);
    EXPECT_EQ (alerts.numOpen(), 0);
}
