// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedComboModule.h"
#include "simulator/SimulatedTDMModule.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/FirmwareFixture.h"
#include "tests/support/RecordingWorker.h"
#include "tests/ui/UiFixture.h"
#include "ui/modules/ComboModuleComponent.h"

#include <functional>

using namespace vorn::test;

namespace
{
using Kind = TyxXUInterface::ServedModule;

/** The program against one unit: TDM tasks and firmware jobs on plain threads without
    pauses, the heartbeat stopped, and every box recorded. */
struct ServedModuleSlot : public UiFixture
{
    // Stops while workers still exists: it is a member here and is destroyed before the base
    // fixture, but the controller's task worker factory was made from it.
    ~ServedModuleSlot() override { stop(); }

    // The page was built on a pointer to the controller, so it goes before the fixture restarts.
    // The recorder goes with it, and each layout begins with an empty list of boxes.
    void stop()
    {
        page = nullptr;
        alerts = nullptr;
        restart();
    }

    void start (juce::uint8 slot0, juce::uint8 slot1)
    {
        stop();
        unitsToPlug.add (makeUnit (slot0, slot1));
        auto& c = startController();
        c.heartbeat.stopTimer();
        alerts = std::make_unique<AlertRecorder>();

        c.session.tdmConfiguration.makeWorker = RecordingWorker::factory (workers);
        c.session.tdmConfiguration.pacing = { 1, 1, 1, 400 };
        c.session.comboModuleConfiguration.pacing = { 0, 0 };
        c.firmware.tModuleUpdater.makeWorker = JobWorker::makeWithoutWindow;
        c.firmware.comboModuleUpdater.makeWorker = JobWorker::makeWithoutWindow;
        c.firmware.comboModuleUpdater.pacing = { 0, 0, 0, 0 };

        // The unit list's own announcement reads the unit once; the steps start after it.
        pumpFor (20);
        waitForTasks();
        device().clearRecords();
    }

    SimulatedUsbDevice& device() { return *devices[0]; }
    SimulatedUnit& unit() { return device().getUnit(); }
    Session& session() { return controller().session; }

    // Work can be pending in three places: a TDM task, a combination module read and a firmware
    // job. The wait ends when none of them is active. A failed ASSERT_TRUE leaves this function
    // but not the caller, so the step carries on with its own checks.
    void waitForTasks()
    {
        ASSERT_TRUE (pumpUntil ([this]
                                { return workers.current == nullptr && ! session().comboModuleConfiguration.isReading() && ! controller().firmware.isJobRunning(); },
                                20000));
        pumpFor (10);
    }

    /** Writes an image with one of the module updaters and waits for the job's end. */
    void writeFirmware (DFUBase& updater, const juce::MemoryBlock& image)
    {
        // A finished job reports an empty text on success, so the starting value has to be
        // something else for the wait below to tell "not finished" from "finished without error".
        juce::String error = "not done";
        ASSERT_TRUE (updater.downloadFirmwareImage (controller().interfaces.getCurrentDevice(),
                                                    { static_cast<const juce::uint8*> (image.getData()), image.getSize(), 0x228 },
                                                    nullptr, [&error] (juce::String text)
                                                    { error = text; }));
        ASSERT_TRUE (pumpUntil ([&error]
                                { return error != "not done"; },
                                20000));
        EXPECT_EQ (error, "");
    }

    /** The module requests since the last look, as "register get d0 @1" (function,
        direction, channel, slot); the flash address request has no slot. */
    juce::StringArray takeModuleRequests()
    {
        juce::StringArray lines;

        for (auto& r : device().getRecords())
        {
            const auto& setup = r.setup;

            // Requests to other entities of the unit say nothing about slots and are left out.
            if (setup.getEntity() != SimulatedUnit::moduleEntity)
                continue;

            // The low seven bits of the selector are the function and the top bit is the slot:
            // 0x83 is function 3 in slot 1, 0x03 the same function in slot 0.
            const auto selector = setup.getSelector();

            // Handled before the split, because reading the top bit of 0x04 as a slot would list
            // this request under slot 0 whichever module it was meant for.
            if (selector == 0x04)
            {
                lines.add ("flash address");
                continue;
            }

            // Indexed by function; 7 and above also give "?". For example, selector 0x86 sent to
            // the device on channel 0 becomes "erase set 0 @1".
            static const char* const functions[] = { "?", "reset", "?", "register", "?", "flash data", "erase" };
            const auto function = selector & 0x7f;
            lines.add (juce::String (function < 7 ? functions[function] : "?") + (setup.isDeviceToHost() ? " get " : " set ") + juce::String::toHexString (setup.getChannel()) + " @" + juce::String (selector >> 7));
        }

        // Clearing here makes each call return just what came in after the previous one.
        device().clearRecords();
        return lines;
    }

    RecordingWorker::Record workers;
    std::unique_ptr<AlertRecorder> alerts;
    // Kept in the fixture because one step creates the page and a later one clicks its button.
    std::unique_ptr<ComboModuleComponent> page;
};
} // namespace

//==============================================================================
TEST_F (ServedModuleSlot, everyModuleRequestGoesToTheServedSlotOnly)
{
    // The expected slot is stated for each layout instead of being worked out, so that
    // getServedSlot is checked against an independent value.
    struct Layout
    {
        const char* name;
        juce::uint8 slot0, slot1;
        Kind kind;
        int served;
    };

    // With one matching module its own slot is served, whichever that is. With two of the same
    // kind slot 1 is expected, even if the two T modules are of different versions.
    const Layout layouts[] = {
        { "T in slot 1", ModuleType::aModule, ModuleType::tModuleV2, Kind::tdm, 1 },
        { "T in slot 0", ModuleType::tModuleV2, ModuleType::aModule, Kind::tdm, 0 },
        { "two T modules", ModuleType::tModuleV2, ModuleType::tModuleV3, Kind::tdm, 1 },
        { "C in slot 1", ModuleType::aModule, ModuleType::cModule, Kind::combo, 1 },
        { "C in slot 0", ModuleType::cModule, ModuleType::aModule, Kind::combo, 0 },
        { "two C modules", ModuleType::cModule, ModuleType::cModule, Kind::combo, 1 },
    };

    // A step gets the expected slot so that it can look into the simulated unit directly, apart
    // from the requests that are checked after it.
    struct Step
    {
        const char* name;
        Kind kind;
        std::function<void (ServedModuleSlot&, int served)> run;
    };

    // Declared outside the table because the firmware steps capture it by reference.
    const auto image = patternBytes (70);

    // The steps of one kind run in this order on the same unit and build on each other: reset
    // counts add up, and the page made by one step is used by the next.
    const Step steps[] = {
        { "session read", Kind::tdm, [] (ServedModuleSlot& f, int)
          {
              f.session().readFromHardware();
              f.waitForTasks();
              EXPECT_EQ (f.session().tdmConfiguration.version.load(), SimulatedTDMModule::defaultVersion);
          } },
        { "TDM write", Kind::tdm, [] (ServedModuleSlot& f, int served)
          {
              f.session().tdmConfiguration.tdmTree.getChildWithName (ids().ControlRegister).setProperty (ids().SCLK_POL, true, nullptr);
              f.session().tdmConfiguration.writeRegisters (nullptr, {});
              f.waitForTasks();
              EXPECT_EQ (f.unit().getModuleRegister (served, SimulatedTDMModule::controlRegister), 0x022f);
          } },
        { "Reset TDM module", Kind::tdm, [] (ServedModuleSlot& f, int served)
          {
              f.controller().commander.perform (juce::ApplicationCommandTarget::InvocationInfo (Commander::resetTDMModuleCommand));
              f.waitForTasks();
              EXPECT_EQ (f.unit().getModuleResetCount (served), 1);
          } },
        { "TDM firmware", Kind::tdm, [&image] (ServedModuleSlot& f, int served)
          {
              // The reset count is cumulative. The reset command before this step left it at 1, so
              // a total of 2 means that the firmware write caused exactly one more.
              f.writeFirmware (f.controller().firmware.tModuleUpdater, image);
              EXPECT_EQ (f.unit().getModuleResetCount (served), 2);
          } },
        { "session read", Kind::combo, [] (ServedModuleSlot& f, int)
          {
              f.session().readFromHardware();
              f.waitForTasks();
              EXPECT_EQ (f.session().comboModuleConfiguration.registers[0], SimulatedComboModule::defaultVersion);
          } },
        { "page poll", Kind::combo, [] (ServedModuleSlot& f, int)
          {
              f.page = std::make_unique<ComboModuleComponent> (&f.controller());
              // Creating the page may send requests of its own; clearing them leaves the ones from
              // the heartbeat call.
              f.device().clearRecords();
              EXPECT_TRUE (f.page->heartbeat (juce::RelativeTime::seconds (1000.0)));
          } },
        { "page's 5 V switch", Kind::combo, [] (ServedModuleSlot& f, int served)
          {
              // A triggered click is delivered through the message loop, so the register bit has
              // to be waited for instead of being read at once.
              f.page->dcPower.dc5VButton.triggerClick();
              EXPECT_TRUE (pumpUntil ([&f, served]
                                      { return (f.unit().getModuleRegister (served, 4) & 0x8000) != 0; }));
          } },
        { "combination firmware", Kind::combo, [&image] (ServedModuleSlot& f, int served)
          {
              // Reads the image back from the simulated flash of the served slot, so an image
              // written to the other slot would fail here too.
              f.writeFirmware (f.controller().firmware.comboModuleUpdater, image);
              EXPECT_EQ (f.unit().readModuleFlash (served, 0x2000, image.getSize()), image);
          } },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        start (layout.slot0, layout.slot1);
        // Checks the slot choice by itself first; if it is wrong, the step failures below follow
        // from it.
        EXPECT_EQ (controller().interfaces.getCurrentDevice()->getServedSlot (layout.kind), layout.served);

        for (const auto& step : steps)
        {
            if (step.kind != layout.kind)
                continue;

            SCOPED_TRACE (step.name);
            step.run (*this, layout.served);

            // The step reached the served module, and nothing else on the module extension unit.
            const auto requests = takeModuleRequests();
            // With slot 1 served, "register get d0 @1" passes and "register get d0 @0" lands in
            // elsewhere. The flash address line is exempt because it carries no slot.
            const auto suffix = " @" + juce::String (layout.served);
            juce::StringArray elsewhere;

            for (auto& line : requests)
                if (! line.endsWith (suffix) && line != "flash address")
                    elsewhere.add (line);

            EXPECT_EQ (elsewhere, juce::StringArray());
            // Without this check a step that sent nothing at all would pass, since its list of
            // stray requests would be empty too.
            EXPECT_TRUE (requests.size() > elsewhere.size()) << requests.joinIntoString ("\n");
        }

        // Progress windows are alert windows without a message; any other box reports a failure.
        for (auto& alert : alerts->alerts)
            EXPECT_EQ (alert.message, "");
    }
}
