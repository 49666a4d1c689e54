// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/Commander.h"
#include "tests/support/AlertRecorder.h"
#include "tests/ui/PropertyRows.h"
#include "ui/settings/CustomDeviceNamePropertyComponent.h"
#include "ui/settings/FirmwarePropertyComponent.h"
#include "ui/settings/FolderPropertyComponent.h"
#include "ui/settings/SettingsComponent.h"

#include <optional>

using namespace vorn::test;

namespace
{
// Tests get a page from rebuild, change the unit, session or settings, and call deviceChanged when
// the rows have to be made anew. Row pointers fetched before such a call must not be used after
// it.
struct SettingsPage : public PropertyRowFixture
{
    ~SettingsPage() override { page = nullptr; }

    /** A new page for a new Controller on one unit; the TDM version is set once the
        session's own register read has ended. */
    SimulatedUnit::Ptr rebuild (ModuleFit slot0, ModuleFit slot1, juce::uint16 firmware = 0x4830,
                                std::optional<juce::uint16> tdmVersion = {})
    {
        // The page was made from the controller that is about to be replaced, so it has to go
        // first.
        page = nullptr;
        restart();
        auto unit = plug (slot0, slot1, firmware);
        startAndRead();
        // No open modal component is the sign that the register read is over. A version set
        // earlier could be overwritten by that read.
        pumpUntil ([]
                   { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });

        // Without a value the version stays as the read left it.
        if (tdmVersion.has_value())
            session().tdmConfiguration.version = *tdmVersion;

        makePage();
        return unit;
    }

    // The size is fixed because later tests check positions that follow from it. Calling
    // deviceChanged fills the panel for the current unit.
    void makePage()
    {
        page = std::make_unique<SettingsComponent> (controller());
        page->setSize (1000, 600);
        page->deviceChanged();
    }

    /** The unit goes into firmware-upgrade mode and comes back as a new device. */
    void enterFirmwareUpgradeMode (SimulatedUnit& unit)
    {
        // The configuration count is changed before the unit enumerates again, so the device that
        // comes back already shows it.
        unit.setNumConfigurations (1);
        bus->reenumerate (unit.getLocationId());
        ASSERT_TRUE (pumpUntil ([this]
                                {
                                    // There may be no current device between the old one leaving
                                    // and the new one arriving, hence the null check.
                                    auto current = controller().interfaces.getCurrentDevice();
                                    return current != nullptr && current->isInDFUMode(); }));
    }

    /** Pixels in the area that differ from the page's black background. */
    static int countDrawnPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        // The right and bottom edges are exclusive. The whole ARGB value is compared, so a
        // transparent pixel counts as drawn as well; only opaque black does not.
        int drawn = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                drawn += image.getPixelAt (x, y).getARGB() != 0xff000000 ? 1 : 0;

        return drawn;
    }

    std::unique_ptr<SettingsComponent> page;
};

/** Answers the two firmware commands the way the command layer will. */
struct FirmwareCommands : public juce::ApplicationCommandTarget
{
    // Ends the command chain here, so a command this target did not handle would go no further.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }

    void getAllCommands (juce::Array<juce::CommandID>& commands) override
    {
        commands.addArray ({ Commander::downloadFirmwareCommand, Commander::revertFirmwareCommand });
    }

    // The second text of each command is its description, which the tests expect to find as the
    // tooltip of the matching button.
    void getCommandInfo (juce::CommandID command, juce::ApplicationCommandInfo& info) override
    {
        if (command == Commander::downloadFirmwareCommand)
            info.setInfo ("Download firmware", "Download Tyx firmware", "TDM", 0);
        else
            info.setInfo ("Revert firmware", "Revert Tyx firmware to factory image", "TDM", 0);

        // Read whenever the manager asks for the command's state. After changing enabled, a test
        // has to call commandStatusChanged for the buttons to notice.
        info.setActive (enabled);
    }

    // Records the command and reports it as handled, without touching any firmware.
    bool perform (const InvocationInfo& invocation) override
    {
        performed.add (invocation.commandID);
        return true;
    }

    bool enabled = true;
    juce::Array<int> performed;
};
} // namespace

TEST_F (SettingsPage, rowsFollowTheFirmwareAndTheModules)
{
    // The rows are given as the texts that describeRow makes, in the order they have on the page.
    struct Case
    {
        const char* name;
        juce::uint16 firmware;
        ModuleFit slot0, slot1;
        std::optional<juce::uint16> tdmVersion;
        juce::StringArray rows;
        bool customNameEnabled;
    };

    // The last row's label is a single blank, so its text is "Control panel", a colon and two
    // blanks: one from the separator and one from the label.
    const juce::String firmwareRow ("Device: Firmware = Version "), showWindowRow ("Control panel:  ");
    // Custom name and Log directory stand without a value: the first is not a text row to
    // describeRow, and the second is left out there because its folder differs between machines.
    const juce::StringArray switches { "Device: Auto-update firmware" }, logging { "Device: Custom name", "Device: Logging",
                                                                                   "Device: Log directory" };
    // Puts the variable parts in their places: the slot rows come between the auto-update switch
    // and the custom name, the clock rows between the log directory and the window switch. An
    // empty list simply leaves its rows out.
    const auto rows = [&] (const char* version, juce::StringArray slots, juce::StringArray clock)
    {
        juce::StringArray all { firmwareRow + version };
        all.addArray (switches);
        all.addArray (slots);
        all.addArray (logging);
        all.addArray (clock);
        all.add (showWindowRow);
        return all;
    };
    const juce::StringArray internalAndUsb { "Clock: Source = Internal|USB", "Clock: Status" };

    // Neighbouring versions pin the limits: 0x4820 shows the slots and 0x481f does not; 0x3000 has
    // a custom name and a clock source and 0x2fff has neither. A TDM module in either slot adds
    // the TDM source. Its version is shown in plain hexadecimal, 0x1a as "1a", while 0xffff shows
    // none.
    const Case cases[] = {
        { "current unit with an A module", 0x4830, aModule, noModule, {}, rows ("4830", { "Device: Center slot = Tyx-Av2 module", "Device: Outer slot = No module" }, internalAndUsb), true },
        { "first firmware with actual module types", 0x4820, aModule, noModule, {}, rows ("4820", { "Device: Center slot = Tyx-Av2 module", "Device: Outer slot = No module" }, internalAndUsb), true },
        { "last firmware without them", 0x481f, aModule, noModule, {}, rows ("481f", {}, internalAndUsb), true },
        { "no lock status yet", 0x3808, aModule, noModule, {}, rows ("3808", {}, { "Clock: Source = Internal|USB" }), true },
        { "first custom name", 0x3000, aModule, noModule, {}, rows ("3000", {}, { "Clock: Source = Internal|USB" }), true },
        { "too old for a clock choice", 0x2fff, aModule, noModule, {}, rows ("2fff", {}, {}), false },
        { "TDM v3 with its version", 0x4830, lModule, tModuleV3, 0x228,
          rows ("4830", { "Device: Center slot = Tyx-L module", "Device: Outer slot = Tyx-Tv3 module (firmware version 228)" },
                { "Clock: Source = Internal|USB|TDM", "Clock: Status" }),
          true },
        { "TDM v3 without firmware", 0x4830, lModule, tModuleV3, 0xffff,
          rows ("4830", { "Device: Center slot = Tyx-L module", "Device: Outer slot = Tyx-Tv3 module" },
                { "Clock: Source = Internal|USB|TDM", "Clock: Status" }),
          true },
        { "TDM v2 in the centre", 0x4830, tModuleV2, noModule, 0x1a,
          rows ("4830", { "Device: Center slot = Tyx-Tv2 module (firmware version 1a)", "Device: Outer slot = No module" },
                { "Clock: Source = Internal|USB|TDM", "Clock: Status" }),
          true },
        { "the first TDM module never shows a version", 0x4830, tModule, noModule, 0x228,
          rows ("4830", { "Device: Center slot = Tyx-T module", "Device: Outer slot = No module" },
                { "Clock: Source = Internal|USB|TDM", "Clock: Status" }),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own controller and unit, so nothing read from the previous one can
        // show up in the rows.
        rebuild (c.slot0, c.slot1, c.firmware, c.tdmVersion);

        EXPECT_TRUE (page->isVisible());
        // Comparing the joined texts checks order and number as well, and a failure prints both
        // lists in full.
        EXPECT_EQ (describeRows (page->panel).joinIntoString ("\n"), c.rows.joinIntoString ("\n"));

        const auto sections = page->panel.getSectionNames();
        // A section without rows is missing altogether rather than empty, as with firmware 0x2fff,
        // which has no clock rows.
        const auto hasClock = c.rows.joinIntoString ("\n").contains ("Clock: ");
        EXPECT_EQ (sections, hasClock ? juce::StringArray ({ "Device", "Clock", "Control panel" })
                                      : juce::StringArray ({ "Device", "Control panel" }))
            << sections.joinIntoString (", ").toStdString();

        for (int i = 0; i < sections.size(); ++i)
            EXPECT_TRUE (page->panel.isSectionOpen (i)) << sections[i];

        // The row exists on old firmware too; it is disabled there instead of being left out.
        auto* customName = findRow (page->panel, "Custom name");
        ASSERT_NE (customName, nullptr);
        EXPECT_EQ (customName->isEnabled(), c.customNameEnabled);
        EXPECT_EQ (customName->getPreferredHeight(), 25);
    }
}

TEST_F (SettingsPage, unknownModuleCodesGiveNoRow)
{
    // The type codes 1 and 4 are those of aModule and lModule, so it is the actual types 14 and 15
    // that are unknown. A known type code does not bring the row back.
    rebuild ({ 1, 14 }, { 4, 15 });
    EXPECT_EQ (findRow (page->panel, "Center slot"), nullptr);
    EXPECT_EQ (findRow (page->panel, "Outer slot"), nullptr);
}

TEST_F (SettingsPage, everyRebuildMakesNewRowsFromTheModuleTypesReadAtArrival)
{
    auto unit = rebuild (aModule, lModule);
    // An address may come back for the new row, so watch the old one go instead.
    juce::Component::SafePointer<juce::PropertyComponent> before (findRow (page->panel, "Firmware"));
    ASSERT_NE (before.getComponent(), nullptr);

    // No request: a slow unit would hold the message thread for as long as it takes.
    devices[0]->failRequest (0x91);
    devices[0]->clearRecords();
    page->deviceChanged();

    EXPECT_EQ (before.getComponent(), nullptr) << "the old rows are deleted";
    EXPECT_NE (findRow (page->panel, "Firmware"), nullptr);
    EXPECT_NE (findRow (page->panel, "Center slot"), nullptr);
    EXPECT_EQ (page->moduleTexts.size(), 2);
    EXPECT_TRUE (devices[0]->getRecords().empty());
}

TEST_F (SettingsPage, switchesEditTheSettingsTree)
{
    // createTempFile just picks an unused name, so the folder itself still has to be made.
    auto logFolder = juce::File::createTempFile ("logs");
    ASSERT_TRUE (logFolder.createDirectory());
    rebuild (aModule, noModule);
    auto& settings = controller().settings.tree;
    // Set before any switch is touched, because the loop below turns logging on and the files have
    // to land in this folder.
    settings.setProperty (ids().DiagnosticLoggingDirectory, logFolder.getFullPathName(), nullptr);

    struct Case
    {
        const char* label;
        juce::Identifier key;
        const char* toggleText;
    };
    // The blank label is the real name of the last row; its wording is on the toggle instead.
    const Case cases[] = {
        { "Auto-update firmware", ids().AutoFirmwareUpdate, "Enabled" },
        { "Logging", ids().DiagnosticLoggingEnabled, "Enabled" },
        { " ", ids().ShowMainWindowOnDeviceArrival, "Show window when Tyx connects" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* row = findRow<juce::BooleanPropertyComponent> (page->panel, c.label);
        ASSERT_NE (row, nullptr);
        auto* toggle = controlOf<juce::ToggleButton> (*row);
        ASSERT_NE (toggle, nullptr);
        EXPECT_EQ (toggle->getButtonText(), c.toggleText);

        // The starting value is read rather than assumed, so the same steps work for settings that
        // are on or off at first.
        const bool before = settings[c.key];
        EXPECT_EQ (toggle->getToggleState(), before);

        // Goes both ways: the switch changes the tree, then the tree changes the switch back, then
        // the switch changes the tree again. Each setting therefore ends as the opposite of its
        // first value.
        toggle->setToggleState (! before, juce::sendNotificationSync);
        EXPECT_EQ ((bool) settings[c.key], ! before);

        settings.setProperty (c.key, before, nullptr);
        EXPECT_EQ (toggle->getToggleState(), before) << "the switch follows the setting";
        pumpFor (20); // the button takes in the change asynchronously

        toggle->setToggleState (! before, juce::sendNotificationSync);
    }

    // Logging was switched on twice, each time into a new file of the chosen folder.
    EXPECT_TRUE ((bool) settings[ids().DiagnosticLoggingEnabled]);
    // Logging went on through the switch, off through the tree and on through the switch again,
    // which makes two files.
    EXPECT_EQ (logFolder.getNumberOfChildFiles (juce::File::findFiles, "Tyx Control Panel log *.txt"), 2);

    // Ends logging before the folder is deleted, as the current log file lies in it.
    settings.setProperty (ids().DiagnosticLoggingEnabled, false, nullptr);
    page = nullptr;
    logFolder.deleteRecursively();
}

TEST_F (SettingsPage, logDirectoryTakesOnlyAnExistingFolder)
{
    juce::TemporaryFile file ("log");
    ASSERT_TRUE (file.getFile().create());
    auto folder = juce::File::createTempFile ("folder");
    ASSERT_TRUE (folder.createDirectory());

    rebuild (aModule, noModule);
    auto& settings = controller().settings.tree;
    const auto original = settings[ids().DiagnosticLoggingDirectory].toString();
    auto* row = findRow<FolderPropertyComponent> (page->panel, "Log directory");
    ASSERT_NE (row, nullptr);
    // The first child of a JUCE text property row is the label that holds its text.
    auto* field = controlOf<juce::Label> (*row);
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), original);

    struct Case
    {
        const char* name;
        juce::String text;
        bool taken;
    };
    // The accepted folder comes last, so the four refused texts are all tried against the original
    // setting.
    const Case cases[] = {
        { "a file", file.getFile().getFullPathName(), false },
        { "nothing there", folder.getChildFile ("missing").getFullPathName(), false },
        { "empty", {}, false },
        { "relative", "tmp", false },
        { "an existing folder", folder.getFullPathName(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = settings[ids().DiagnosticLoggingDirectory].toString();

        // Puts the text in the field first, as typing would. Otherwise the field would still hold
        // the old path, and the check below could not show that a refused text is taken back.
        field->setText (c.text, juce::dontSendNotification);
        row->setText (c.text);

        const auto after = settings[ids().DiagnosticLoggingDirectory].toString();
        EXPECT_EQ (after, c.taken ? c.text : before);
        EXPECT_EQ (field->getText(), after) << "the field shows the setting again";
    }

    // The field follows the setting however it changes.
    settings.setProperty (ids().DiagnosticLoggingDirectory, original, nullptr);
    // The field takes in a change of the tree through the message loop, so this waits for it.
    EXPECT_TRUE (pumpUntil ([&]
                            { return field->getText() == original; }));

    // The chooser button sits just left of the field.
    page->panel.setSize (500, 580);
    row->setSize (500, 25);
    // The button is 35 wide and starts 40 left of the field, which leaves a gap of 5.
    EXPECT_EQ (row->chooseButton.getBounds(), juce::Rectangle<int> (field->getX() - 40, field->getY(), 35, field->getHeight()));
    EXPECT_EQ (row->chooseButton.getButtonText(), juce::String::fromUTF8 (u8"\u2026"));

    page = nullptr;
    folder.deleteRecursively();
}

TEST_F (SettingsPage, customNameEditorTakesFifteenPrintableCharacters)
{
    auto unit = rebuild (aModule, noModule);
    auto* row = findRow<CustomDeviceNamePropertyComponent> (page->panel, "Custom name");
    ASSERT_NE (row, nullptr);

    struct Case
    {
        const char* name;
        juce::String typed;
        juce::String kept;
    };
    // Blank and tilde are the two ends of the accepted range and are both kept. In the last case
    // the tab, the accented letter and the line break are dropped one by one while the rest stays,
    // giving "Lab 2".
    const Case cases[] = {
        { "fifteen", "0123456789abcde", "0123456789abcde" },
        { "sixteen", "0123456789abcdef", "0123456789abcde" },
        { "blank and tilde", " ~", " ~" },
        { "outside the range", juce::String::fromUTF8 (u8"Lab\t\u00e9 2\n"), "Lab 2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The limit applies to the whole text, so the editor is emptied before each case.
        // insertTextAtCaret passes through the input filter just as typing does, which setText
        // would not.
        row->editor.clear();
        row->editor.insertTextAtCaret (c.typed);
        EXPECT_EQ (row->editor.getText(), c.kept);
        EXPECT_TRUE (pumpUntil ([row]
                                { return row->writeButton.isEnabled(); }));
    }

    row->editor.clear();
    EXPECT_TRUE (pumpUntil ([row]
                            { return ! row->writeButton.isEnabled(); }))
        << "nothing to write";

    // The longest name the editor takes reaches the unit whole.
    AlertRecorder boxes;
    // This text has sixteen characters, so the exclamation mark is the one that does not fit.
    row->editor.insertTextAtCaret ("Bench 12 ~ left!");
    // This call just opens the question. The name is written when "Write" is clicked, and the
    // result box that follows is closed at the end.
    row->writeCustomName();
    ASSERT_TRUE (boxes.click ("Write"));
    EXPECT_EQ (unit->getCustomName(), "Bench 12 ~ left");
    ASSERT_TRUE (boxes.click ("Close"));
}

TEST_F (SettingsPage, customNameIsWrittenAndErasedAfterAsking)
{
    auto unit = rebuild (aModule, noModule);
    unit->setCustomName ("Bench");
    // The name was put straight into the unit, so the session has to read it again before a new
    // row can show it. The row is fetched afterwards because deviceChanged replaces the rows.
    session().readFromHardware();
    page->deviceChanged();
    AlertRecorder boxes;

    auto* row = findRow<CustomDeviceNamePropertyComponent> (page->panel, "Custom name");
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->editor.getText(), "Bench");
    EXPECT_TRUE (row->resetButton.isEnabled());

    // The name the unit has already: no question.
    row->writeCustomName();
    EXPECT_TRUE (boxes.alerts.empty());

    row->editor.setText ("Lab 2");
    row->writeCustomName();
    ASSERT_EQ (boxes.alerts.size(), 1u);
    EXPECT_EQ (boxes.alerts[0].title, "Vorn Tyx Control Panel");
    EXPECT_EQ (boxes.alerts[0].message, "Write custom device name to flash memory?");
    EXPECT_EQ (boxes.alerts[0].buttons, juce::StringArray ({ "Write", "Cancel" }));
    EXPECT_EQ (boxes.alerts[0].icon, juce::MessageBoxIconType::QuestionIcon);
    // Cancelling leaves the name alone and opens no further box, so the count stays at 1.
    ASSERT_TRUE (boxes.click ("Cancel"));
    EXPECT_EQ (unit->getCustomName(), "Bench");
    EXPECT_EQ (boxes.alerts.size(), 1u);

    row->writeCustomName();
    ASSERT_TRUE (boxes.click ("Write"));
    EXPECT_EQ (unit->getCustomName(), "Lab 2");
    // The row's own copy of the name is updated along with the flash; it is what the next
    // comparison with the editor would rely on.
    EXPECT_EQ (row->unit->customName, "Lab 2");
    // The three boxes are the cancelled question, the second question and the result, which is why
    // the result is at index 2.
    ASSERT_EQ (boxes.alerts.size(), 3u);
    EXPECT_EQ (boxes.alerts[2].message, "Power cycle this Tyx to apply the name change.");
    EXPECT_EQ (boxes.alerts[2].buttons, juce::StringArray ({ "Close" }));
    EXPECT_EQ (boxes.alerts[2].icon, juce::MessageBoxIconType::InfoIcon);
    ASSERT_TRUE (boxes.click ("Close"));

    row->resetButton.triggerClick();
    // The click arrives through the message loop, unlike the direct calls above, so the question
    // has to be waited for.
    ASSERT_TRUE (pumpUntil ([&boxes]
                            { return boxes.numOpen() == 1; }));
    EXPECT_EQ (boxes.alerts.back().message, "Erase custom device name from flash memory?");
    EXPECT_EQ (boxes.alerts.back().buttons, juce::StringArray ({ "Erase", "Cancel" }));
    ASSERT_TRUE (boxes.click ("Erase"));
    EXPECT_EQ (unit->getCustomName(), "");
    EXPECT_EQ (boxes.alerts.back().message, "Power cycle this Tyx to restore the original device name.");
    ASSERT_TRUE (boxes.click ("Close"));

    // Refreshed after the erase.
    EXPECT_EQ (row->editor.getText(), "");
    // With no stored name there is nothing to erase, and with an empty editor nothing to write.
    EXPECT_FALSE (row->resetButton.isEnabled());
    EXPECT_FALSE (row->writeButton.isEnabled());
}

TEST_F (SettingsPage, failedCustomNameWriteShowsTheUnitsError)
{
    auto unit = rebuild (aModule, noModule);
    AlertRecorder boxes;
    auto* row = findRow<CustomDeviceNamePropertyComponent> (page->panel, "Custom name");
    ASSERT_NE (row, nullptr);

    // Set after the page is built, so the failure meets the write and not the reads before it.
    devices[0]->failRequest (0x89);
    row->editor.setText ("Lab 2");
    row->writeCustomName();
    ASSERT_TRUE (boxes.click ("Write"));

    EXPECT_TRUE (boxes.alerts.back().message.startsWith ("Error getting calibration flash block")) << boxes.alerts.back().message;
    // After a failure neither the row's copy nor the unit has the new name, while the editor keeps
    // what was typed.
    EXPECT_EQ (row->unit->customName, "");
    EXPECT_EQ (row->editor.getText(), "Lab 2") << "not refreshed";
    EXPECT_EQ (unit->getCustomName(), "");
}

TEST_F (SettingsPage, answerForADeletedRowIsDropped)
{
    auto unit = rebuild (aModule, noModule);
    AlertRecorder boxes;
    auto* row = findRow<CustomDeviceNamePropertyComponent> (page->panel, "Custom name");
    ASSERT_NE (row, nullptr);

    row->editor.setText ("Lab 2");
    row->writeCustomName();
    // Deletes the row while its question is still open. The row pointer is invalid from here on,
    // and the test does not touch it again.
    page->deviceChanged();

    // The box outlives the row and can still be answered, but the answer must neither reach the
    // deleted row nor write to the unit.
    ASSERT_TRUE (boxes.click ("Write"));
    EXPECT_EQ (unit->getCustomName(), "");
    EXPECT_EQ (boxes.alerts.size(), 1u) << "no result box";
}

TEST_F (SettingsPage, firmwareButtonsFollowTheCommandersRule)
{
    struct Case
    {
        juce::uint16 firmware;
        bool enabled;
    };
    // The limit lies between 0x4f and 0x50, and both buttons share it. These cases use the
    // program's own commander, not the stand-alone target of the next test.
    const Case cases[] = { { 0x4f, false }, { 0x50, true }, { 0x4830, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.firmware);
        rebuild (aModule, noModule, c.firmware);
        auto* row = findRow<FirmwarePropertyComponent> (page->panel, "Firmware");
        ASSERT_NE (row, nullptr);

        EXPECT_EQ (row->updateButton.isEnabled(), c.enabled);
        EXPECT_EQ (row->revertButton.isEnabled(), c.enabled);
        EXPECT_EQ (row->updateButton.getTooltip(), "Download Tyx firmware");
        EXPECT_EQ (row->revertButton.getTooltip(), "Revert Tyx firmware to factory image");
    }

    // The buttons get the manager when their row is made, so the change takes effect with the next
    // deviceChanged. Without a manager the buttons are disabled, even though this last firmware
    // would allow them.
    page->commandManager = nullptr;
    page->deviceChanged();
    auto* row = findRow<FirmwarePropertyComponent> (page->panel, "Firmware");
    ASSERT_NE (row, nullptr);
    EXPECT_FALSE (row->updateButton.isEnabled()) << "without commands";
    EXPECT_FALSE (row->revertButton.isEnabled());
}

TEST_F (SettingsPage, firmwareButtonsRunTheirCommands)
{
    FirmwareCommands target;
    juce::ApplicationCommandManager manager;
    manager.registerAllCommandsForTarget (&target);
    // Registering makes the commands known; the first target is where the manager starts looking
    // for someone to perform them.
    manager.setFirstCommandTarget (&target);

    rebuild (aModule, noModule);
    page->commandManager = &manager;
    // Makes new rows that use this manager; the ones from rebuild were made with the earlier one.
    page->deviceChanged();
    auto* row = findRow<FirmwarePropertyComponent> (page->panel, "Firmware");
    ASSERT_NE (row, nullptr);

    struct Case
    {
        juce::TextButton& button;
        const char* text;
        int command;
        const char* tooltip;
    };
    // The command numbers are written out, so renumbering the commands would make this test fail.
    const Case cases[] = {
        { row->updateButton, "Update", 12, "Download Tyx firmware" },
        { row->revertButton, "Revert", 13, "Revert Tyx firmware to factory image" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.button.getButtonText(), c.text);
        EXPECT_TRUE (c.button.isEnabled());
        EXPECT_EQ (c.button.getTooltip(), c.tooltip);

        // Clears the command of the previous button, as the wait below would otherwise end before
        // the new click arrives.
        target.performed.clear();
        c.button.triggerClick();
        ASSERT_TRUE (pumpUntil ([&target]
                                { return ! target.performed.isEmpty(); }));
        EXPECT_EQ (target.performed, juce::Array<int> ({ c.command }));
    }

    target.enabled = false;
    // Changing the flag alone tells nobody. This call makes the manager notify its buttons, which
    // happens later on the message loop, hence the wait.
    manager.commandStatusChanged();
    EXPECT_TRUE (pumpUntil ([row]
                            { return ! row->updateButton.isEnabled() && ! row->revertButton.isEnabled(); }));

    // Laid out in the row's own coordinates.
    row->setSize (500, 25);
    // In a row 500 wide, the first button covers 295 to 365 and the second 370 to 440. That is a
    // gap of 5 between them and 60 left free on the right.
    EXPECT_EQ (row->updateButton.getBounds(), juce::Rectangle<int> (295, 0, 70, 25));
    EXPECT_EQ (row->revertButton.getBounds(), juce::Rectangle<int> (370, 0, 70, 25));

    // The manager and the target are locals and end with this function, whereas the fixture would
    // keep the page longer. Its buttons must be gone before the manager is.
    page = nullptr;
}

TEST_F (SettingsPage, hiddenWithItsRowsWhileTheUnitIsInFirmwareUpgradeMode)
{
    auto unit = rebuild (aModule, noModule);
    // The margin is 10 on a page 600 high, so 580 remain; the width of 500 does not fill the
    // page's 1000.
    EXPECT_EQ (page->panel.getBounds(), juce::Rectangle<int> (10, 10, 500, 580));

    // Starts at 785, 488 and ends at 980, 580, which is 20 from the right and bottom edges. The
    // panel ends at 510, so none of its rows can reach into this area.
    const auto logoArea = juce::Rectangle<int> (1000 - 215, 600 - 112, 195, 92);
    auto image = page->createComponentSnapshot (page->getLocalBounds(), false, 1.0f);
    EXPECT_GT (countDrawnPixels (image, logoArea), 100) << "the logo in the bottom right corner";
    EXPECT_EQ (countDrawnPixels (image, logoArea.translated (0, -200)), 0) << "black above it";

    const auto rows = describeRows (page->panel);
    enterFirmwareUpgradeMode (*unit);
    page->deviceChanged();

    EXPECT_FALSE (page->isVisible());
    // The panel is left unchanged rather than emptied, so the texts match those taken before the
    // mode change.
    EXPECT_EQ (describeRows (page->panel), rows) << "the rows stay as they were";

    // The page is hidden now, so paint is called directly on a fresh image. That image starts
    // transparent, which counts as drawn, so a count of zero also shows that the background was
    // filled with black.
    image = juce::Image (juce::Image::ARGB, 1000, 600, true);
    {
        juce::Graphics g (image);
        page->paint (g);
    }
    EXPECT_EQ (countDrawnPixels (image, logoArea), 0) << "no logo without a connected unit";
}

// Builds the main content instead of a single page and does not call deviceChanged itself, so the
// rows found here were made by the content.
TEST_F (SettingsPage, isTheOptionsTabOfTheMainContent)
{
    plug (aModule, noModule);
    startAndRead();
    auto content = makeContent();

    // Comparing addresses shows that the last tab holds this very component and not another one of
    // the same type.
    EXPECT_EQ (content->tabs.getTabContentComponent (content->tabs.getNumTabs() - 1), &content->settings);
    // The ten rows are firmware, auto-update, two slots, custom name, logging, log directory,
    // clock source, clock status and the window switch.
    EXPECT_EQ (findRows (content->settings.panel).size(), 10);
}
