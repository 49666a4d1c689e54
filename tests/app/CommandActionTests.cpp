// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingWorker.h"

#include <atomic>
#include <thread>

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
/** Counts the TDM model's register reports while it exists. */
struct RegisterReportCounter : public TDMConfiguration::RegisterListener
{
    // Registers itself for as long as it lives, so the model has to outlive it. In a loop over
    // cases it belongs inside the loop body, where it is gone before the next start() replaces the
    // controller and its model.
    explicit RegisterReportCounter (TDMConfiguration& modelToWatch)
        : model (modelToWatch)
    {
        model.addRegisterListener (this);
    }
    ~RegisterReportCounter() override { model.removeRegisterListener (this); }

    void tdmRegistersChanged() override { ++reports; }

    TDMConfiguration& model;
    int reports = 0;
};

/** The commands against a simulated unit: boxes are answered through the recorder,
    file choosers through the Commander's launcher, register tasks and firmware jobs
    run on plain threads. */
struct CommandActionTest : public AppFixture
{
    // Stops here rather than leaving it to the base class: the controller holds callbacks into
    // members of this struct, such as workers and chooserAnswer, and those are destroyed before
    // the base is.
    ~CommandActionTest() override { stop(); }

    // Takes the application down in a fixed order: the updater's timer while the controller still
    // exists, then the window, the controller and last the alert recorder. It may be called at any
    // time, also twice or before anything was started, since the controller is tested for null and
    // clearing an empty pointer does nothing.
    void stop()
    {
        if (application->controller != nullptr)
            application->controller->firmware.interfaceUpdater.stopTimer();

        application->mainWindow = nullptr;
        application->controller = nullptr;
        alerts = nullptr;
    }

    // Replaces whatever ran before with a new controller on this one unit, so a test can call it
    // once for each case. The returned device is devices[0]; the reference is good until the next
    // start(), which clears that list.
    SimulatedUsbDevice& start (SimulatedUnit::Ptr unit)
    {
        stop();
        unitsToPlug.clear();
        devices.clear();

        // A known gain of 1 on every input lets the tests recognise their own value of 100 later,
        // in the unit as well as in a saved file.
        for (int i = 0; i < unit->getNumInputs(); ++i)
            unit->setMicGain (i, 1);

        unitsToPlug.add (unit);
        auto& c = startController();
        alerts = std::make_unique<vorn::test::AlertRecorder>();

        // The worker factory has to be in place before the first read below, because
        // waitForTasks() only knows of workers that are entered in this record.
        c.session.tdmConfiguration.makeWorker = vorn::test::RecordingWorker::factory (workers);
        c.session.tdmConfiguration.pacing = { 1, 1, 1, 400 };

        auto& firmware = c.firmware;
        firmware.interfaceUpdater.makeWorker = JobWorker::makeWithoutWindow;
        firmware.interfaceUpdater.pacing = { 10000, 0, 1 };
        firmware.tModuleUpdater.makeWorker = JobWorker::makeWithoutWindow;
        firmware.comboModuleUpdater.makeWorker = JobWorker::makeWithoutWindow;
        firmware.comboModuleUpdater.pacing = { 0, 0, 0, 0 };

        // Keeps the callback instead of showing a chooser, so a test decides in choose() when and
        // with what the command goes on. Commands that save or open a session do not come through
        // here; answerFileDialog() serves those.
        c.commander.launchChooser = [this] (juce::FileChooser&, std::function<void (juce::File)> chosen)
        {
            ++choosersShown;
            chooserAnswer = std::move (chosen);
        };

        // The first read has to be over before the flag and the records are cleared, or its own
        // changes and requests would turn up in the test. After this the document counts as
        // unchanged and the device has no recorded requests.
        session().readFromHardware();
        waitForTasks();
        session().document->setChangedFlag (false);
        devices[0]->clearRecords();
        return *devices[0];
    }

    Commander& commander() { return controller().commander; }

    // Calls perform() directly, so the command has been handled, or its question box opened, by
    // the time this returns. What it starts on other threads or by message still needs pumping.
    void invoke (int command) { commander().perform (juce::ApplicationCommandTarget::InvocationInfo (command)); }

    // Waits until no worker is current, then pumps a little longer so that messages posted at the
    // end of a task are delivered too. A failed ASSERT leaves only this helper: the test is marked
    // as failed but runs on.
    void waitForTasks()
    {
        ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                            { return workers.current == nullptr; }));
        vorn::test::pumpFor (10);
    }

    /** The chooser's answer: a file, or none for "Cancel". */
    void choose (const juce::File& file)
    {
        ASSERT_NE (chooserAnswer, nullptr);
        // The stored callback is emptied before it runs. A chooser opened from within the answer
        // is then not overwritten, and a second choose() without a new chooser fails instead of
        // repeating the old answer.
        auto answer = std::exchange (chooserAnswer, nullptr);
        answer (file);
    }

    /** A session with a file that has changed since it was saved. */
    juce::File giveSessionAChangedFile()
    {
        const auto file = folder.getFile().getChildFile ("Bench.Tyx-A1");
        EXPECT_TRUE (session().document->saveDocument (file).wasOk());
        session().document->setFile (file);
        // This change comes after the save, so the file still holds the old gain. Finding
        // MicGain="100" in it later proves that a second save took place.
        session().setMicGain (0, 100);
        EXPECT_TRUE (session().document->hasChangedSinceSaved());
        return file;
    }

    // Gives an empty string when there was no alert, so a check on the text fails with a message
    // instead of reading the back of an empty list.
    juce::String lastAlertMessage() const { return alerts->alerts.empty() ? juce::String() : alerts->alerts.back().message; }

    // Counts by request number alone, whatever the entity or direction, among the requests
    // recorded since start() cleared them.
    int countRequests (juce::uint8 request) const
    {
        int n = 0;

        for (auto& record : devices[0]->getRecords())
            n += record.setup.request == request ? 1 : 0;

        return n;
    }

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    // The temporary file's path is used as a folder here. It is removed with its contents, because
    // juce::TemporaryFile itself deletes only a plain file or an empty folder.
    void TearDown() override { folder.getFile().deleteRecursively(); }

    juce::TemporaryFile folder;
    std::unique_ptr<vorn::test::AlertRecorder> alerts;
    vorn::test::RecordingWorker::Record workers;
    std::function<void (juce::File)> chooserAnswer;
    int choosersShown = 0;
};

// The title that juce::FileBasedDocument gives to its question about unsaved changes.
constexpr const char* saveQuestion = "Closing document...";

// Searches depth first and returns the first match, or null. Each child is tested before its own
// children; the parent passed in is not tested itself.
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*> (child))
            return found;

        if (auto* found = findChild<ComponentType> (*child))
            return found;
    }

    return nullptr;
}

/** Answers the framework's own file dialog (there is no native one here): types the
    name into it in that folder and presses its action button. */
bool answerFileDialog (const juce::File& folder, const juce::String& name, const juce::String& verb)
{
    // The dialog may open some messages after the command, so its arrival is awaited. On a
    // timeout, or if a part of the dialog is not found, the function returns false and leaves the
    // failure to the caller's ASSERT.
    if (! vorn::test::pumpUntil ([]
                                 { return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }))
        return false;

    auto* box = juce::Component::getCurrentlyModalComponent();
    auto* browser = findChild<juce::FileBrowserComponent> (*box);

    if (browser == nullptr)
        return false;

    // The browser joins the name to its root, so both are needed to select the file: the folder
    // plus "Bench.Tyx-A1", for example.
    browser->setRoot (folder);
    browser->setFileName (name);

    // The dialog may be deleted once it is answered. The safe pointer turns null then, where the
    // plain box pointer would dangle during the wait below.
    juce::Component::SafePointer<juce::Component> dialog (box);
    // A std::function, because a lambda cannot call itself by name otherwise. The button is found
    // by its text, which is "Save" or "Open" depending on the dialog, and which tells it from the
    // cancel button.
    std::function<juce::TextButton*(juce::Component&)> findButton = [&] (juce::Component& parent) -> juce::TextButton*
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == verb)
                return button;

            if (auto* found = findButton (*child))
                return found;
        }

        return nullptr;
    };

    auto* ok = findButton (*box);

    if (ok == nullptr)
        return false;

    // triggerClick() only posts the click. Messages have to be pumped until the dialog is gone or
    // no longer modal, or the test would go on before the file was chosen.
    ok->triggerClick();
    return vorn::test::pumpUntil ([dialog]
                                  { return dialog == nullptr || ! dialog->isCurrentlyModal(); });
}
} // namespace

//==============================================================================
TEST_F (CommandActionTest, newSessionAsksToSaveAChangedFileAndOnlyCancelKeepsTheSession)
{
    struct Case
    {
        const char* name;
        bool withFile;
        const char* answer; // nullptr: no question expected
        bool brokenFile;
        bool reset;
    };

    // A changed session without a file is reset without a question. A save that fails still lets
    // the reset go ahead, after an error box, so "Cancel" is the one answer that keeps the old
    // session. Exit treats a failed save differently.
    const Case cases[] = {
        { "no file", false, nullptr, false, true },
        { "cancel", true, "Cancel", false, false },
        { "discard changes", true, "Discard changes", false, true },
        { "save", true, "Save", false, true },
        { "failed save", true, "Save", true, true },
    };

    for (const auto& c : cases)
    {
        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
        start (unit);
        juce::File file;

        if (c.withFile)
            file = giveSessionAChangedFile();
        else
            session().setMicGain (0, 100);

        if (c.brokenFile)
        {
            // The file's name is taken by a folder now: writing it fails.
            ASSERT_TRUE (file.deleteFile() && file.createDirectory() && file.getChildFile ("x").replaceWithText ("x")) << c.name;
        }

        invoke (Commander::newSessionCommand);

        if (c.answer != nullptr)
        {
            ASSERT_EQ (alerts->numOpen(), 1) << c.name;
            EXPECT_EQ (alerts->alerts.back().title, saveQuestion) << c.name;
            EXPECT_EQ (alerts->alerts.back().buttons, juce::StringArray ({ "Save", "Discard changes", "Cancel" })) << c.name;
            EXPECT_TRUE (alerts->click (c.answer)) << c.name;
            // The answer's consequences, such as the save and the error box it may raise, can
            // arrive as messages, so they get time to run before the checks.
            vorn::test::pumpFor (20);
        }
        else
        {
            EXPECT_EQ (alerts->numOpen(), 0) << c.name;
        }

        if (c.brokenFile)
        {
            // The error box comes after the question, so it is the last alert in the list.
            EXPECT_EQ (alerts->alerts.back().title, "Error writing to file...") << c.name;
        }

        // The gain tells what happened to the unit: 1 after a reset, 100 if the session was kept.
        // A reset also takes the file away from the document, so the next save has no file to go
        // to.
        EXPECT_EQ (unit->getMicGain (0), c.reset ? 1 : 100) << c.name;
        EXPECT_EQ (session().document->getFile() == juce::File(), c.reset) << c.name;
        alerts->dismissAll();
    }
}

TEST_F (CommandActionTest, exitQuitsAtOnceWithoutAFileAndAfterTheSaveQuestionWithOne)
{
    struct Case
    {
        const char* name;
        bool withFile, changed;
        const char* answer;
        bool brokenFile;
        bool quits;
    };

    // The question needs both a file and a change; with only one of them the application quits at
    // once. A failed save keeps it running, where the new session command would have gone on, so
    // the unsaved changes are not lost.
    const Case cases[] = {
        { "no file", false, true, nullptr, false, true },
        { "unchanged file", true, false, nullptr, false, true },
        { "cancel", true, true, "Cancel", false, false },
        { "discard changes", true, true, "Discard changes", false, true },
        { "save", true, true, "Save", false, true },
        { "failed save", true, true, "Save", true, false },
    };

    for (const auto& c : cases)
    {
        start (makeUnit (ModuleType::aModule, ModuleType::none));
        // The counter belongs to the fixture and would add up over the cases, so each case starts
        // it from zero.
        loopStops = 0;
        juce::File file;

        if (c.withFile)
            file = giveSessionAChangedFile();
        else
            session().setMicGain (0, 100);

        // giveSessionAChangedFile() always leaves a change behind, so the unchanged case has to
        // clear the flag by hand.
        if (! c.changed)
            session().document->setChangedFlag (false);

        if (c.brokenFile)
        {
            // The name now belongs to a folder, so the session cannot be written there. The file
            // inside matters: juce::File can delete an empty folder as it does a file, but not one
            // with contents.
            ASSERT_TRUE (file.deleteFile() && file.createDirectory() && file.getChildFile ("x").replaceWithText ("x")) << c.name;
        }

        // The system's quit request takes the same road.
        application->systemRequestedQuit();

        if (c.answer != nullptr)
        {
            ASSERT_EQ (alerts->numOpen(), 1) << c.name;
            EXPECT_TRUE (alerts->click (c.answer)) << c.name;
            vorn::test::pumpFor (20);
        }
        else
        {
            EXPECT_EQ (alerts->numOpen(), 0) << c.name;
        }

        EXPECT_EQ (loopStops, c.quits ? 1 : 0) << c.name;

        // Quitting has to leave the session's file on top of the recent files and store that list
        // in the settings. The stored text has one path per line with the newest first, hence
        // startsWith().
        if (c.quits && c.withFile)
        {
            EXPECT_EQ (commander().recentFiles.getFile (0), file) << c.name;
            EXPECT_TRUE (controller().settings.tree[ids().RecentFiles].toString().startsWith (file.getFullPathName())) << c.name;
        }

        // Of the cases that quit, this one alone must have written the change; the text of the
        // file shows it.
        if (juce::String (c.name) == "save")
        {
            EXPECT_TRUE (file.loadFileAsString().contains ("MicGain=\"100\"")) << c.name;
        }

        alerts->dismissAll();
    }
}

TEST_F (CommandActionTest, closingTheWindowHidesItAfterTheSaveQuestion)
{
    start (makeUnit (ModuleType::aModule, ModuleType::none));
    application->showMainWindow();
    // Kept to compare at the end: hiding must leave this same window alive, and showing it again
    // must not make a second one.
    auto* window = application->getMainWindow();
    ASSERT_NE (window, nullptr);
    window->setVisible (true);

    // Without a file the window hides at once, and comes back with "Show main window".
    invoke (Commander::hideMainWindowCommand);
    EXPECT_FALSE (window->isVisible());
    invoke (Commander::showMainWindowCommand);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (windowsMade, 1);

    const auto file = giveSessionAChangedFile();
    invoke (Commander::hideMainWindowCommand);
    // After "Cancel" the document still counts as changed, so the next hide command asks again and
    // can be answered with "Save".
    ASSERT_TRUE (alerts->click ("Cancel"));
    EXPECT_TRUE (window->isVisible());

    invoke (Commander::hideMainWindowCommand);
    ASSERT_TRUE (alerts->click ("Save"));
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (session().document->hasChangedSinceSaved());
    EXPECT_EQ (commander().recentFiles.getFile (0), file);
    EXPECT_EQ (application->getMainWindow(), window);
}

TEST_F (CommandActionTest, saveSessionWritesTheFileAndPutsItOnTop)
{
    start (makeUnit (ModuleType::aModule, ModuleType::none));
    const auto file = giveSessionAChangedFile();
    // Puts another file on top, so the save has to move the session's own file up for the check on
    // entry 0 to pass.
    commander().recentFiles.addFile (folder.getFile().getChildFile ("Older.Tyx-A1"));

    invoke (Commander::saveSessionCommand);
    // The save may finish after the command has returned, so the test waits for the changed flag
    // to go before it reads the file.
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return ! session().document->hasChangedSinceSaved(); }));
    vorn::test::pumpFor (20);

    EXPECT_TRUE (file.loadFileAsString().contains ("MicGain=\"100\""));
    EXPECT_EQ (commander().recentFiles.getFile (0), file);
    EXPECT_EQ (controller().settings.tree[ids().RecentFiles].toString(), commander().recentFiles.getAllFilenames().joinIntoString ("\n"));
    EXPECT_EQ (alerts->alerts.size(), 0u);

    // Without a document the session commands do nothing.
    session().document = nullptr;

    for (int command : { 1, 2, 3, 4 })
        invoke (command);

    vorn::test::pumpFor (20);
    EXPECT_EQ (alerts->alerts.size(), 0u);
    // A file dialog would show up as a modal component and not as an alert, so both are checked to
    // prove that nothing opened.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (CommandActionTest, openAndSaveAsGoThroughTheFileDialogAndTheRecentFiles)
{
    auto unit = makeUnit (ModuleType::aModule, ModuleType::none);
    start (unit);
    session().setMicGain (0, 100);

    // Save as: a new file, on top of the recent files, with its name in the title.
    invoke (Commander::saveSessionAsCommand);
    ASSERT_TRUE (answerFileDialog (folder.getFile(), "Bench.Tyx-A1", "Save"));
    const auto saved = folder.getFile().getChildFile ("Bench.Tyx-A1");
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return saved.existsAsFile(); }));
    vorn::test::pumpFor (20);
    // The title is the file name without its extension: "Bench.Tyx-A1" gives "Bench".
    EXPECT_EQ (session().document->getDocumentTitle(), "Bench");
    EXPECT_FALSE (session().document->hasChangedSinceSaved());
    EXPECT_EQ (commander().recentFiles.getFile (0), saved);

    // Open: the file is applied to the unit and goes on top again.
    session().setMicGain (0, 10);
    // With the flag cleared, opening asks no save question. The gain of 10 set before differs from
    // the 100 in the file, so the unit can get back to 100 only by loading it.
    session().document->setChangedFlag (false);
    commander().recentFiles.addFile (folder.getFile().getChildFile ("Other.Tyx-A1"));

    invoke (Commander::openSessionCommand);
    ASSERT_TRUE (answerFileDialog (folder.getFile(), "Bench.Tyx-A1", "Open"));
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return unit->getMicGain (0) == 100; }));
    vorn::test::pumpFor (20);
    EXPECT_EQ (commander().recentFiles.getFile (0), saved);
    EXPECT_EQ (alerts->numOpen(), 0);
}

//==============================================================================
TEST_F (CommandActionTest, tdmResetReadAndWriteReportTheirFailuresInWarningBoxes)
{
    auto& device = start (makeUnit (ModuleType::aModule, ModuleType::tModuleV2));

    // Reset: module 1 gets the reset request, then the registers are read.
    invoke (Commander::resetTDMModuleCommand);
    waitForTasks();
    EXPECT_EQ (device.countRequests (0x81, SimulatedUnit::moduleEntity), 1);
    EXPECT_GT (device.countRequests (0x83, SimulatedUnit::moduleEntity), 0);
    EXPECT_EQ (alerts->alerts.size(), 0u);

    // The message is built in layers: the command's own prefix, the device call that failed, then
    // the USB error. The check stops before the error's own text.
    device.failRequest (0x81);
    invoke (Commander::resetTDMModuleCommand);
    waitForTasks();
    EXPECT_TRUE (lastAlertMessage().startsWith ("TDM reset error: Error setting module reset: Error ")) << lastAlertMessage();
    EXPECT_EQ (alerts->alerts.back().icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (alerts->alerts.back().buttons, juce::StringArray ("Close"));
    EXPECT_EQ (alerts->alerts.back().title, "Vorn Tyx Control Panel");
    alerts->dismissAll();

    // Every module register transfer of one direction fails: 1 device to host, 0 back.
    const std::pair<int, const char*> failures[] = { { 1, "TDM read error: " }, { 0, "TDM write error: " } };
    // Runs in step with the failures above: the read command meets the fault on transfers to the
    // host, the write command the one on transfers to the device.
    const int commands[] = { Commander::readTDMRegistersCommand, Commander::updateTDMSettingsCommand };

    for (int i = 0; i < 2; ++i)
    {
        SimulatedUsbDevice::Fault fault;
        fault.entity = SimulatedUnit::moduleEntity;
        fault.direction = failures[i].first;
        fault.times = 0;
        // Faults stay in place until they are cleared. Without this the read fault would still be
        // active in the second round, and the write command could fail for the wrong reason.
        device.clearFaults();
        device.addFault (fault);

        invoke (commands[i]);
        waitForTasks();
        EXPECT_TRUE (lastAlertMessage().startsWith (failures[i].second)) << lastAlertMessage();
        alerts->dismissAll();
    }
}

TEST_F (CommandActionTest, resetWithoutAUnitReadsNothingAndShowsNothing)
{
    start (makeUnit (ModuleType::aModule, ModuleType::tModuleV2));
    bus->unplug (devices[0]);
    // The list notices the unplugged unit only when messages run. The command must not be sent
    // before that, or it would still find a current device.
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return controller().interfaces.getCurrentDevice() == nullptr; }));
    // The count covers all workers since the fixture began, the first read included, so the check
    // is against this value and not against zero.
    const auto made = workers.made;

    invoke (Commander::resetTDMModuleCommand);
    vorn::test::pumpFor (30);
    EXPECT_EQ (workers.made, made);
    EXPECT_EQ (alerts->alerts.size(), 0u);
}

//==============================================================================
TEST_F (CommandActionTest, moduleFirmwareFromAFileStopsTheHeartbeatUntilTheJobEnds)
{
    struct Case
    {
        const char* name;
        juce::uint8 slot1;
        int command;
        int registerReportsOnCancel;
    };

    const Case cases[] = {
        { "TDM module", ModuleType::tModuleV2, Commander::loadTDMModuleCommand, 1 },
        { "combination module", ModuleType::cModule, Commander::updateComboFirmwareCommand, 0 },
    };

    for (const auto& c : cases)
    {
        start (makeUnit (ModuleType::aModule, c.slot1));
        auto& firmware = controller().firmware;
        auto& settings = controller().settings.tree;
        // A known folder in the settings shows that cancelling leaves the entry as it was.
        settings.setProperty (ids().LastFolder, folder.getFile().getFullPathName(), nullptr);

        // Cancelled: nothing stored, nothing started; the TDM page hears of it.
        RegisterReportCounter reports (session().tdmConfiguration);
        invoke (c.command);
        EXPECT_NE (commander().chooser, nullptr) << c.name;
        choose ({});
        EXPECT_EQ (commander().chooser, nullptr) << c.name;
        EXPECT_EQ (reports.reports, c.registerReportsOnCancel) << c.name;
        EXPECT_EQ (settings[ids().LastFolder].toString(), folder.getFile().getFullPathName()) << c.name;
        EXPECT_FALSE (firmware.isJobRunning()) << c.name;
        EXPECT_TRUE (controller().heartbeat.isTimerRunning()) << c.name;

        // Chosen: the path is kept, the beat stops and the job runs to its end.
        const auto image = folder.getFile().getChildFile ("module_0x228.bin");
        juce::MemoryBlock bytes (2048);
        bytes.fillWith (0x5A);
        ASSERT_TRUE (image.replaceWithData (bytes.getData(), bytes.getSize())) << c.name;

        // Starts before the command, so the line that ends the job is caught even if the job is
        // very quick.
        vorn::test::LogCapture log;
        invoke (c.command);
        choose (image);
        // Module images store the full path of the file here, while the unit firmware command
        // stores the folder that holds the image.
        EXPECT_EQ (settings[ids().LastFolder].toString(), image.getFullPathName()) << c.name;
        EXPECT_FALSE (controller().heartbeat.isTimerRunning()) << c.name;
        EXPECT_TRUE (firmware.isJobRunning()) << c.name;

        // The job runs on its own thread and its end is reported by message, so the test has to
        // pump while it waits. The heartbeat must be back only after that.
        ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                            { return ! firmware.isJobRunning(); },
                                            20000))
            << c.name;
        waitForTasks();
        EXPECT_TRUE (controller().heartbeat.isTimerRunning()) << c.name;
        // contains() compares whole lines, so the text must end right after the space: the job
        // finished without an error message.
        EXPECT_TRUE (log.getLines().contains ("TyxFirmware::firmwareDone ")) << log.getLines().joinIntoString ("\n");
    }
}

//==============================================================================
TEST_F (CommandActionTest, unitFirmwareVersionComesFromTheFileName)
{
    struct Case
    {
        const char* name;
        std::optional<juce::uint16> version;
    };

    // The hex digits after the last underscore count, without the extension, and other characters
    // are skipped: "x1y2" gives 1 and 2, so 0x12. No underscore means no version, while an
    // underscore with no digits after it gives 0. In the last case "4830.backup" yields 4830bac,
    // and its low 16 bits are 0x0BAC.
    const Case cases[] = {
        { "tyx_4030.bin", 0x4030 },
        { "tyx_fw_4830.bin", 0x4830 },
        { "tyx_x1y2.bin", 0x12 },
        { "tyx_cafe_30.bin", 0x30 }, // fewer than four digits, after a segment of hex digits
        { "tyx_.bin", 0 },
        { "tyx4830.bin", std::nullopt },
        { "tyx_4830.backup.bin", 0x0BAC }, // "4830bac", kept to 16 bits
    };

    for (const auto& c : cases)
        EXPECT_EQ (Commander::getImageVersion (juce::File ("/tmp").getChildFile (c.name)), c.version) << c.name;
}

TEST_F (CommandActionTest, lockedUnitsTakeOnlyEncryptedImagesAndUnlockedOnlyPlainOnes)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::uint16> units;
        juce::uint16 image;
        const char* refusal;
    };

    const char* lockedRefusal = "Locked units can only be upgraded with encrypted firmware.";
    const char* unlockedRefusal = "Unlocked units can only be upgraded with unencrypted firmware.";

    // The two versions differ only in the bit 0x0800, which is set for the locked units and the
    // encrypted images of this table. Every plugged unit counts and not just the first: with an
    // unlocked and a locked one together both kinds of image are refused, each on account of the
    // other unit.
    const Case cases[] = {
        { "locked unit, plain image", { 0x4830 }, 0x4030, lockedRefusal },
        { "unlocked unit, plain image", { 0x4030 }, 0x4030, "" },
        { "unlocked unit, encrypted image", { 0x4030 }, 0x4830, unlockedRefusal },
        { "locked unit, encrypted image", { 0x4830 }, 0x4830, "" },
        { "unlocked then locked, plain", { 0x4030, 0x4830 }, 0x4030, lockedRefusal },
        { "unlocked then locked, encrypted", { 0x4030, 0x4830 }, 0x4830, unlockedRefusal },
    };

    for (const auto& c : cases)
    {
        // start() takes a single unit, so this test sets up its own list. The controller goes
        // first, before the units and devices it works with are cleared.
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();

        for (auto version : c.units)
            unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none, version));

        startController();
        EXPECT_EQ (Commander::checkLockRule (controller().interfaces, c.image), c.refusal) << c.name;
    }

    // A transfer in flight holds the unit lock, on the poll thread for as long as the
    // unit takes: the rule answers without waiting for it.
    juce::WaitableEvent locked, answered;
    std::atomic<bool> waitedInVain { false };
    // The thread keeps the lock until the rule has answered, for at most 5 seconds. If
    // checkLockRule() waited for the lock, the event would time out, wait() would return false and
    // waitedInVain would become true: the test then fails instead of hanging.
    std::thread transfer ([&]
                          {
                              const juce::ScopedLock sl (controller().interfaces.lock);
                              locked.signal();
                              waitedInVain = ! answered.wait (5000); });
    // Without this the rule could run before the thread had taken the lock, and the test would
    // pass without proving anything.
    locked.wait();
    EXPECT_EQ (Commander::checkLockRule (controller().interfaces, 0x4030), juce::String (lockedRefusal));
    answered.signal();
    transfer.join();
    EXPECT_FALSE (waitedInVain.load());
}

TEST_F (CommandActionTest, downloadFirmwareAsksToDisconnectThenSwitchesTheUnit)
{
    struct Case
    {
        const char* name;
        const char* fileName;
        const char* answer;
        const char* failure; // nullptr: the job starts
    };

    // The file is judged only after "Continue": the name must give a version, and that version
    // must suit the plugged unit. "Stop" ends the command before either check, so it has no
    // failure text.
    const Case cases[] = {
        { "stop", "tyx_4030.bin", "Stop", nullptr },
        { "no version", "tyx4030.bin", "Continue", "Cannot determine DFU image version" },
        { "encrypted image for an unlocked unit", "tyx_4830.bin", "Continue", "Unlocked units can only be upgraded with unencrypted firmware." },
        { "continue", "tyx_4030.bin", "Continue", nullptr },
    };

    for (const auto& c : cases)
    {
        start (makeUnit (ModuleType::aModule, ModuleType::none, 0x4030));
        auto& firmware = controller().firmware;
        const auto image = folder.getFile().getChildFile ("images").getChildFile (c.fileName);
        // Makes the "images" folder and an empty file in it. The name is enough for the version
        // and lock checks; the missing contents end a started job later.
        ASSERT_TRUE (image.create()) << c.name;

        invoke (Commander::downloadFirmwareCommand);
        EXPECT_EQ (choosersShown > 0, true) << c.name;
        choose (image);
        EXPECT_EQ (commander().chooser, nullptr) << c.name;
        EXPECT_EQ (controller().settings.tree[ids().LastFolder].toString(), image.getParentDirectory().getFullPathName()) << c.name;

        ASSERT_EQ (alerts->numOpen(), 1) << c.name;
        const auto question = alerts->alerts.back();
        EXPECT_EQ (question.message, "Please disconnect all outputs from this Tyx.") << c.name;
        EXPECT_EQ (question.buttons, juce::StringArray ({ "Continue", "Stop" })) << c.name;
        EXPECT_EQ (question.icon, juce::MessageBoxIconType::InfoIcon) << c.name;

        vorn::test::LogCapture log;
        ASSERT_TRUE (alerts->click (c.answer)) << c.name;

        const bool starts = juce::String (c.answer) == "Continue" && c.failure == nullptr;
        const auto lines = log.getLines().joinIntoString ("\n");
        // The switch request goes out during the click itself, so it can be counted without
        // pumping. A refused file must not reach the unit at all.
        EXPECT_EQ (countRequests (TyxInterfaceModuleDFU::switchRequest), starts ? 1 : 0) << c.name;

        // A refused file ends the job at once; a started one ends later, on its own
        // thread, when it meets the empty image in the unit's firmware-upgrade mode: on a
        // busy machine that can be before the click has returned.
        if (starts)
        {
            EXPECT_TRUE (firmware.interfaceUpdater.isRunning() || lines.contains ("TyxFirmware::firmwareDone Unable to load firmware file"))
                << c.name << "\n"
                << lines;
        }
        else
        {
            EXPECT_FALSE (firmware.interfaceUpdater.isRunning()) << c.name;
            // A refusal is reported through firmwareDone like the end of a job, while "Stop"
            // leaves no such line in the log.
            EXPECT_EQ (lines.contains ("TyxFirmware::firmwareDone"), c.failure != nullptr) << c.name;
        }

        if (c.failure != nullptr)
        {
            EXPECT_TRUE (log.getLines().contains (juce::String ("TyxFirmware::firmwareDone ") + c.failure)) << c.name;
        }
    }
}

TEST_F (CommandActionTest, revertAsksTwiceBeforeTheUnitIsSwitched)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second; // nullptr: no second question
        bool starts;
    };

    // Only "Revert" leads to the second question, which has the same text as the one before a
    // download, and only "Continue" there touches the unit.
    const Case cases[] = {
        { "don't revert", "Don't revert", nullptr, false },
        { "stop", "Revert", "Stop", false },
        { "continue", "Revert", "Continue", true },
    };

    for (const auto& c : cases)
    {
        start (makeUnit (ModuleType::aModule, ModuleType::none, 0x4030));

        invoke (Commander::revertFirmwareCommand);
        ASSERT_EQ (alerts->numOpen(), 1) << c.name;
        EXPECT_EQ (alerts->alerts.back().message, "Revert this Tyx to the factory firmware?") << c.name;
        EXPECT_EQ (alerts->alerts.back().icon, juce::MessageBoxIconType::QuestionIcon) << c.name;
        EXPECT_EQ (alerts->alerts.back().buttons, juce::StringArray ({ "Revert", "Don't revert" })) << c.name;
        ASSERT_TRUE (alerts->click (c.first)) << c.name;

        if (c.second != nullptr)
        {
            ASSERT_EQ (alerts->numOpen(), 1) << c.name;
            EXPECT_EQ (alerts->alerts.back().message, "Please disconnect all outputs from this Tyx.") << c.name;
            ASSERT_TRUE (alerts->click (c.second)) << c.name;
        }

        // No box may be left open after the last click. For "Don't revert" this proves that the
        // second question was not asked.
        EXPECT_EQ (alerts->numOpen(), 0) << c.name;
        // Reverting uses the same switch request as a download. It must be sent exactly once, and
        // not at all if either question was declined.
        EXPECT_EQ (countRequests (TyxInterfaceModuleDFU::switchRequest), c.starts ? 1 : 0) << c.name;
        EXPECT_EQ (controller().firmware.interfaceUpdater.isRunning(), c.starts) << c.name;
    }
}
