// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

#include "device/TyxXUInterfaceUsb.h"
#include "simulator/SimulatedTDMModule.h"
#include "simulator/SimulatedUsbDevice.h"

#include <optional>

namespace vorn::test
{
namespace
{
/** Counts the change messages of a broadcaster while it exists. */
struct ChangeCounter : public juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& source)
        : broadcaster (source)
    {
        broadcaster.addChangeListener (this);
    }

    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }

    juce::ChangeBroadcaster& broadcaster;
    int calls = 0;
};

enum class Updater
{
    none,
    unit,
    comboModule,
    tModule
};

const char* const unitOffer = "The firmware for this Tyx is out of date. Update to version 4830?";
const char* const comboOffer = "The firmware for your Tyx-C module is out of date. Update to version b4?";
const char* const tdmOffer = "The firmware for your Tyx-T module is out of date. Update to version 228?";

/** An application whose firmware jobs and module reads run on plain threads or over
    real progress windows, without pauses; every box is recorded from start() on. */
struct TyxFirmwareTest : public AppFixture
{
    ~TyxFirmwareTest() override { stop(); }

    /** Drops the window first, so that answering the boxes opens no further one. */
    void stop()
    {
        application->mainWindow = nullptr;
        boxes = nullptr;
        application->controller = nullptr;
    }

    /** Starts the Controller with the unit and lets its first read of the unit end. */
    Controller& start (SimulatedUnit::Ptr unit, bool autoUpdate = true)
    {
        stop();
        unitsToPlug.clear();
        devices.clear();
        unitsToPlug.add (unit);

        auto& c = startController();
        boxes = std::make_unique<AlertRecorder>();
        c.settings.tree.setProperty (ids().AutoFirmwareUpdate, autoUpdate, nullptr);

        c.session.tdmConfiguration.pacing = { 1, 1, 1, 400 };
        c.session.comboModuleConfiguration.pacing = { 0, 0 };

        auto& firmware = c.firmware;
        firmware.interfaceUpdater.makeWorker = noteJob (Updater::unit);
        firmware.interfaceUpdater.pacing = { 10000, 0, 1 };
        firmware.tModuleUpdater.makeWorker = noteJob (Updater::tModule);
        firmware.comboModuleUpdater.makeWorker = noteJob (Updater::comboModule);
        jobsStarted.clear();
        firmware.comboModuleUpdater.pacing = { 0, 0, 0, 0 };

        readSession();
        return c;
    }

    Session& session() { return controller().session; }
    TyxFirmware& firmware() { return controller().firmware; }

    /** Waits until no progress window of a register read is open. */
    void waitForTransfers()
    {
        EXPECT_TRUE (pumpUntil ([this]
                                {
                                    for (auto& alert : boxes->alerts)
                                        if (alert.isOpen() && alert.message.isEmpty())
                                            return false;

                                    return true; },
                                10000));
    }

    /** Runs a step that ends in a report of the TDM registers and waits for the report
        and the module reads. A module whose firmware is not loaded is read again until
        the loader's time limit, each time behind a window of its own. */
    void waitForTdmReport (std::function<void()> step)
    {
        struct Report : public TDMConfiguration::RegisterListener
        {
            void tdmRegistersChanged() override { ++calls; }
            int calls = 0;
        } report;

        auto& tdm = session().tdmConfiguration;
        tdm.addRegisterListener (&report);
        step();
        EXPECT_TRUE (pumpUntil ([&]
                                { return report.calls > 0; },
                                10000));
        tdm.removeRegisterListener (&report);
        waitForTransfers();
    }

    /** Reads the unit into the session and lets the module reads end. */
    void readSession()
    {
        if (hasTModule (controller()))
            waitForTdmReport ([this]
                              { session().readFromHardware(); });
        else
            session().readFromHardware();

        waitForTransfers();
    }

    /** Reads the TDM module's version, which reports to the register listeners. */
    void reportTdmRegisters()
    {
        waitForTdmReport ([this]
                          { session().tdmConfiguration.readRegisters (TDMConfiguration::RegisterReadCommand::versionOnly,
                                                                      nullptr, {}); });
    }

    /** The recorded box with that text; null when none was shown. */
    const AlertRecorder::Alert* findBox (const juce::String& text) const
    {
        for (auto& alert : boxes->alerts)
            if (alert.message == text)
                return &alert;

        return nullptr;
    }

    /** The texts of the Yes/No boxes shown so far. */
    juce::StringArray offersShown() const
    {
        juce::StringArray texts;

        for (auto& alert : boxes->alerts)
            if (alert.buttons == juce::StringArray ("Yes", "No"))
                texts.add (alert.message);

        return texts;
    }

    /** The text of the box with a message that opened last and is still open. */
    juce::String openBox() const
    {
        juce::String text;

        for (auto& alert : boxes->alerts)
            if (alert.isOpen() && alert.message.isNotEmpty())
                text = alert.message;

        return text;
    }

    /** Runs the jobs of an updater on plain threads, noting each job as it is made
        (a transfer to the simulated unit may end before the test looks). */
    JobWorker::Factory noteJob (Updater updater)
    {
        return [this, updater] (BackgroundJob& job, const JobWorker::Options& options)
        {
            jobsStarted.push_back (updater);
            return JobWorker::makeWithoutWindow (job, options);
        };
    }

    std::vector<Updater> jobsStarted;
    std::unique_ptr<AlertRecorder> boxes;
};

/** A unit with an A module in slot 0 and the given module in slot 1, whose TDM module
    (if that is one) reports the given version. */
SimulatedUnit::Ptr makeUnitWith (juce::uint16 firmware, juce::uint8 slot1, juce::uint16 tdmVersion = 0x228)
{
    auto unit = makeUnit (ModuleType::aModule, slot1, firmware);

    if (ModuleType::isTdm (slot1))
        unit->setModuleRegister (1, SimulatedTDMModule::versionRegister, tdmVersion);

    return unit;
}
} // namespace

//==============================================================================
TEST_F (TyxFirmwareTest, aNewWindowOffersTheFirstUpdateDueAndYesRunsItToTheEnd)
{
    struct Case
    {
        const char* name;
        bool autoUpdate;
        juce::uint16 unitFirmware;
        juce::uint8 slot1;
        juce::uint16 comboRegister0; // as the cache holds it when the window opens
        juce::uint16 tdmVersion;     // at the next register report
        const char* offer;
        Updater updater;
    };

    const Case cases[] = {
        { "setting off, old unit firmware", false, 0x4800, ModuleType::none, 0, 0x228, nullptr, Updater::none },
        { "setting off, TDM firmware not loaded", false, 0x4830, ModuleType::tModuleV2, 0, 0xFFFF, nullptr, Updater::none },
        { "unit 0x482F before an old combination module", true, 0x482F, ModuleType::cModule, 0xB3, 0x228, unitOffer, Updater::unit },
        { "unit 0x482F before an old TDM module", true, 0x482F, ModuleType::tModuleV2, 0, 0x227, unitOffer, Updater::unit },
        { "unit 0x4830, nothing else", true, 0x4830, ModuleType::none, 0, 0x228, nullptr, Updater::none },
        { "combination module 0xB3", true, 0x4830, ModuleType::cModule, 0xB3, 0x228, comboOffer, Updater::comboModule },
        { "combination module 0xB4", true, 0x4830, ModuleType::cModule, 0xB4, 0x228, nullptr, Updater::none },
        { "combination module read still under way", true, 0x4830, ModuleType::cModule, 0xFFFF, 0x228, nullptr, Updater::none },
        { "TDM firmware not loaded", true, 0x4830, ModuleType::tModuleV2, 0, 0xFFFF, tdmOffer, Updater::tModule },
        { "TDM module 0x227", true, 0x4831, ModuleType::tModuleV3, 0, 0x227, tdmOffer, Updater::tModule },
        { "TDM module 0x228", true, 0x4830, ModuleType::tModuleV2, 0, 0x228, nullptr, Updater::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (makeUnitWith (c.unitFirmware, c.slot1, c.tdmVersion), c.autoUpdate);
        session().comboModuleConfiguration.registers[0] = c.comboRegister0;

        application->showMainWindow();
        ASSERT_NE (application->getMainWindow(), nullptr);

        // Two reports: the TDM module's version is compared at the first one only.
        if (ModuleType::isTdm (c.slot1))
        {
            reportTdmRegisters();
            reportTdmRegisters();
        }

        EXPECT_EQ (offersShown(), c.offer != nullptr ? juce::StringArray (c.offer) : juce::StringArray());

        if (c.offer == nullptr)
            continue;

        auto* box = findBox (c.offer);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->icon, juce::MessageBoxIconType::QuestionIcon);
        EXPECT_EQ (box->associatedComponent, application->getMainWindow());

        LogCapture log;
        ASSERT_TRUE (boxes->click ("Yes"));
        EXPECT_EQ (jobsStarted, std::vector<Updater> { c.updater });

        // The built-in image goes out and the job ends well, with the window unchanged.
        const auto jobEnds = [this]
        {
            EXPECT_TRUE (pumpUntil ([this]
                                    { return ! firmware().isJobRunning(); },
                                    20000));
        };

        // The session is read again at the end; with the TDM module that ends in a report.
        if (hasTModule (controller()))
            waitForTdmReport (jobEnds);
        else
            jobEnds();

        waitForTransfers();
        EXPECT_TRUE (log.getLines().contains ("TyxFirmware::firmwareDone ")) << log.getLines().joinIntoString ("\n");
        EXPECT_EQ (offersShown().size(), 1);
    }
}

TEST_F (TyxFirmwareTest, aTdmModuleInTheCentreSlotIsCheckedItself)
{
    struct Case
    {
        const char* name;
        std::optional<juce::uint16> version; // of the slot 0 module; none as shipped
        const char* offer;
    };

    const Case cases[] = {
        { "as shipped, current firmware", {}, nullptr },
        { "firmware 0x227", juce::uint16 (0x227), tdmOffer },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        auto unit = SimulatedUnit::fromXml (juce::File (VORN_SOURCE_DIR).getChildFile ("simulator/units/t-a.xml").loadFileAsString(), error);
        ASSERT_NE (unit, nullptr) << error;

        if (c.version.has_value())
            unit->setModuleRegister (0, SimulatedTDMModule::versionRegister, *c.version);

        LogCapture log;
        start (unit);
        application->showMainWindow();
        reportTdmRegisters();

        EXPECT_EQ (offersShown(), c.offer != nullptr ? juce::StringArray (c.offer) : juce::StringArray());
        EXPECT_FALSE (log.getLines().contains ("TDMConfiguration timed out waiting for loader"));
    }
}

TEST_F (TyxFirmwareTest, theTdmCheckWaitsForTheReportAfterEachNewWindowAndNoEndsIt)
{
    start (makeUnitWith (0x4830, ModuleType::tModuleV2, SimulatedTDMModule::notLoaded));

    // As at start-up: the window opens while the session's module read is still under way.
    LogCapture log;
    waitForTdmReport ([this]
                      {
                          session().readFromHardware();
                          application->showMainWindow();
                          EXPECT_TRUE (offersShown().isEmpty()); });

    EXPECT_EQ (offersShown(), juce::StringArray (tdmOffer));
    EXPECT_TRUE (log.getLines().contains ("TDM module needs DFU ffff -> 228")) << log.getLines().joinIntoString ("\n");

    ASSERT_TRUE (boxes->click ("No"));
    EXPECT_TRUE (jobsStarted.empty());

    reportTdmRegisters();
    EXPECT_EQ (offersShown().size(), 1);

    // The next window arms the check again.
    application->deleteMainWindow();
    application->showMainWindow();
    EXPECT_EQ (offersShown().size(), 1);
    reportTdmRegisters();
    EXPECT_EQ (offersShown().size(), 2);
}

//==============================================================================
TEST_F (TyxFirmwareTest, theEndOfAJobShowsItsErrorFirstReadsTheSessionAndRestartsTheHeartbeat)
{
    struct Case
    {
        const char* name;
        const char* error;
        bool window;
        bool choiceOpen; // one question open and one waiting when the job ends
        juce::StringArray boxesInTurn;
    };

    const Case cases[] = {
        { "success", "", true, false, {} },
        { "error, nothing open", "Unable to reset Tyx", true, false, { "Unable to reset Tyx" } },
        { "error, no main window", "Unable to reset Tyx", false, false, { "Unable to reset Tyx" } },
        { "error while a question is open", "Unable to reset Tyx", true, true, { "First?", "Unable to reset Tyx", "Second?" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (makeUnit (ModuleType::aModule, ModuleType::none));

        if (c.window)
            application->showMainWindow();

        if (c.choiceOpen)
        {
            controller().notifications.showChoiceNotification ("First?", [] (int) {});
            controller().notifications.showChoiceNotification ("Second?", [] (int) {});
        }

        controller().heartbeat.stopTimer();
        session().tree.removeAllChildren (nullptr);
        ChangeCounter announced (session().changeBroadcaster);

        firmware().firmwareDone (c.error);

        EXPECT_TRUE (session().tree.getNumChildren() > 0);
        EXPECT_TRUE (controller().heartbeat.isTimerRunning());
        EXPECT_TRUE (pumpUntil ([&]
                                { return announced.calls > 0; }));

        juce::StringArray seen;

        for (auto text = openBox(); text.isNotEmpty(); text = openBox())
        {
            seen.add (text);

            auto* box = findBox (text);

            if (text == c.error)
            {
                EXPECT_EQ (box->icon, juce::MessageBoxIconType::InfoIcon);
                EXPECT_EQ (box->buttons, juce::StringArray ("Close"));
                EXPECT_EQ (box->associatedComponent, application->getMainWindow());
            }

            ASSERT_TRUE (boxes->click (box->buttons[0]));
        }

        EXPECT_EQ (seen, c.boxesInTurn);
    }
}

TEST_F (TyxFirmwareTest, whileAJobRunsTheQuitTimerAndQueuedQuestionsWaitAndItsEndDecidesAgain)
{
    auto& c = start (makeUnit (ModuleType::aModule, ModuleType::none));
    c.settings.tree.setProperty (ids().ShowTrayIcon, false, nullptr);
    session().changeBroadcaster.addChangeListener (&c);
    application->showMainWindow();

    // A unit that never switches into its firmware-upgrade mode: the job waits for it.
    SimulatedUsbDevice::Fault noSwitch;
    noSwitch.request = 0xF2;
    devices[0]->addFault (noSwitch);
    firmware().updateInterfaceModuleFirmware();
    ASSERT_TRUE (firmware().isJobRunning());

    bool answered = false;
    c.notifications.showChoiceNotification ("Waiting?", [&] (int)
                                            { answered = true; });
    EXPECT_EQ (openBox(), juce::String());

    // The unit goes away during the job: the program keeps running.
    ChangeCounter announced (session().changeBroadcaster);
    bus->unplug (devices[0]);
    ASSERT_TRUE (pumpUntil ([&]
                            { return announced.calls > 0; }));
    EXPECT_FALSE (c.quitTimer.isTimerRunning());
    EXPECT_EQ (openBox(), juce::String());

    // The time limit ends the job; its error opens at once and the end's announcement
    // finds no job running.
    firmware().interfaceUpdater.timerCallback();
    EXPECT_FALSE (firmware().isJobRunning());
    EXPECT_EQ (openBox(), "Unable to reset Tyx");
    EXPECT_TRUE (pumpUntil ([&]
                            { return announced.calls > 1; }));
    EXPECT_TRUE (c.quitTimer.isTimerRunning());

    ASSERT_TRUE (boxes->click ("Close"));
    EXPECT_EQ (openBox(), "Waiting?");
    ASSERT_TRUE (boxes->click ("No"));
    EXPECT_TRUE (answered);

    c.quitTimer.stopTimer();
    session().changeBroadcaster.removeChangeListener (&c);
}

TEST_F (TyxFirmwareTest, aQuitDuringAJobWaitsForItsEndAndTheProgressWindowSaysSo)
{
    struct Case
    {
        const char* name;
        std::function<void (TyxFirmwareTest&)> quit;
    };

    const Case cases[] = {
        { "SIGTERM or the quit broadcast", [] (TyxFirmwareTest& t)
          { t.application->stopMessageLoop(); } },
        { "File > Exit", [] (TyxFirmwareTest& t)
          { t.controller().quit(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (makeUnit (ModuleType::aModule, ModuleType::none));

        // A unit that never switches into its firmware-upgrade mode: the job waits for it.
        SimulatedUsbDevice::Fault noSwitch;
        noSwitch.request = 0xF2;
        devices[0]->addFault (noSwitch);
        firmware().updateInterfaceModuleFirmware();
        ASSERT_TRUE (firmware().isJobRunning());

        loopStops = 0;
        c.quit (*this);
        pumpFor (50);
        EXPECT_EQ (loopStops, 0) << "the job is not cut off";
        EXPECT_FALSE (controller().interfaces.haveAllLeft());
        auto* worker = firmware().interfaceUpdater.getThread()->getWorker();
        ASSERT_NE (worker, nullptr);
        EXPECT_TRUE (worker->getStatusMessage().contains (TyxFirmware::quitWaitsNote)) << worker->getStatusMessage();

        // The job ends (here by its time limit): the quit follows, and sends nothing more.
        firmware().interfaceUpdater.timerCallback();
        EXPECT_TRUE (pumpUntil ([&]
                                { return loopStops == 1; }));
        EXPECT_TRUE (controller().interfaces.haveAllLeft());
    }
}

TEST_F (TyxFirmwareTest, anUpdateStartsNothingWithoutAUnitOrUpgradeInterfaceOrWhileAJobRuns)
{
    struct Case
    {
        const char* name;
        bool upgradeInterface;
        bool unplugged;
    };

    const Case cases[] = {
        { "no current unit", true, true },
        { "no firmware-upgrade interface", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto unit = makeUnit (ModuleType::aModule, ModuleType::none);

        if (! c.upgradeInterface)
            unit->setInterfaceClasses (juce::Array<juce::uint8> { 1, 1, 1 });

        start (unit);

        if (c.unplugged)
        {
            bus->unplug (devices[0]);
            ASSERT_TRUE (pumpUntil ([this]
                                    { return controller().interfaces.getCurrentDevice() == nullptr; }));
        }

        devices[0]->clearRecords();
        firmware().updateInterfaceModuleFirmware();

        EXPECT_TRUE (jobsStarted.empty());
        EXPECT_TRUE (devices[0]->getRecords().empty());
        EXPECT_EQ (openBox(), juce::String());
    }

    // A job under way keeps its transfer; no second one starts beside it.
    start (makeUnitWith (0x4830, ModuleType::tModuleV2));
    SimulatedUsbDevice::Fault noSwitch;
    noSwitch.request = 0xF2;
    devices[0]->addFault (noSwitch);
    firmware().updateInterfaceModuleFirmware();
    ASSERT_TRUE (firmware().isJobRunning());

    firmware().updateInterfaceModuleFirmware();
    firmware().updateTModuleFirmware();
    firmware().updateCModuleFirmware();
    EXPECT_EQ (jobsStarted, std::vector<Updater> { Updater::unit });
}

} // namespace vorn::test

namespace vorn::test
{
namespace
{
/** A unit's device that answers like the simulated one but counts as real hardware. */
struct RealLookingDevice : public UsbDevice
{
    explicit RealLookingDevice (SimulatedUsbDevice::Ptr d)
        : inner (std::move (d))
    {
    }

    juce::uint16 getReleaseNumber() const override { return inner->getReleaseNumber(); }
    juce::uint8 getNumConfigurations() const override { return inner->getNumConfigurations(); }
    juce::uint32 getLocationId() const override { return inner->getLocationId(); }
    juce::Array<juce::uint8> getInterfaceClasses() override { return inner->getInterfaceClasses(); }

    int controlTransfer (juce::uint8 t, juce::uint8 r, juce::uint16 v, juce::uint16 i, juce::uint8* d, juce::uint16 n, int timeoutMs) override
    {
        return inner->controlTransfer (t, r, v, i, d, n, timeoutMs);
    }

    SimulatedUsbDevice::Ptr inner;
};
} // namespace

TEST (TyxFirmwareImages, placeholderImagesGoOnlyToSimulatedUnits)
{
    auto lock = std::make_shared<juce::CriticalSection>();
    auto simulated = new SimulatedUsbDevice (new SimulatedUnit());

    TyxXUInterfaceUsb simulatedUnit (simulated, lock);
    TyxXUInterfaceUsb realUnit (new RealLookingDevice (simulated), lock);

    const auto placeholder = BuiltInFirmware::getUnitImage();
    ASSERT_TRUE (BuiltInFirmware::isPlaceholder (placeholder));

    juce::MemoryBlock realBytes (64, true);
    const FirmwareImage real { static_cast<const juce::uint8*> (realBytes.getData()), realBytes.getSize(), 0x4830 };

    struct Case
    {
        const TyxXUInterface* unit;
        const FirmwareImage* image;
        bool allowed;
        const char* name;
    };

    const Case cases[] = {
        { &simulatedUnit, &placeholder, true, "placeholder to a simulated unit" },
        { &realUnit, &placeholder, false, "placeholder to real hardware" },
        { nullptr, &placeholder, false, "placeholder without a unit" },
        { &realUnit, &real, true, "a real image to real hardware" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TyxFirmware::mayReceive (c.unit, *c.image), c.allowed) << c.name;
}
} // namespace vorn::test
