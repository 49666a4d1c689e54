// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"

using vorn::test::AppFixture;
using vorn::test::makeUnit;

namespace
{
/** The Controller with the log and the notification queue it owns. */
struct ControllerServicesTest : public AppFixture
{
    // The base fixture is destroyed after the members declared here, so the controller has to be
    // torn down by hand while the box recorder and folder still exist. The log folder goes last,
    // once the controller and its logger are gone.
    ~ControllerServicesTest() override
    {
        boxes.dismissAll();
        application->mainWindow = nullptr;
        application->controller = nullptr;
        logFolder.deleteRecursively();
    }

    /** Settings as a previous run left them, with logging on. */
    void writeSettingsWithLoggingOn()
    {
        // Destroyed at the end of this method, so call it before startController, which opens the
        // same settings file.
        ApplicationSettings previous (settingsFile.getFile());
        previous.tree.setProperty (ids().DiagnosticLoggingEnabled, true, nullptr);
        previous.tree.setProperty (ids().DiagnosticLoggingDirectory, logFolder.getFullPathName(), nullptr);
    }

    // The random name keeps parallel runs from sharing a folder.
    juce::File logFolder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("controller-log-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), "") };
    vorn::test::AlertRecorder boxes;
};
} // namespace

// The unit is queued before the start, so its selection line is logged only if logging is already
// on when the controller first looks for units.
TEST_F (ControllerServicesTest, loggingOnAtStartUpCatchesTheFirstUnitAndQuitEndsIt)
{
    writeSettingsWithLoggingOn();
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));

    auto& controller = startController();

    const auto file = controller.logger.getLogFile();
    ASSERT_EQ (file.getParentDirectory(), logFolder);
    EXPECT_TRUE (file.loadFileAsString().contains (": Selected Tyx ")) << file.loadFileAsString();

    controller.quit();
    // An empty File means that no log is open.
    EXPECT_EQ (controller.logger.getLogFile(), juce::File());
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
}

TEST_F (ControllerServicesTest, aQuestionAskedWithoutAWindowOpensWithTheWindowTheSessionChangeBrings)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    auto& controller = startController();
    // -1 stands for no answer yet, because 0 is a real one.
    int answer = -1;

    controller.notifications.showChoiceNotification ("Update the firmware?", [&answer] (int result)
                                                     { answer = result; });
    // Without a main window the question is kept waiting, not dropped.
    EXPECT_EQ (boxes.alerts.size(), 0u);

    controller.session.readFromHardware();
    // Calls the listener directly instead of waiting for the session's broadcast.
    controller.changeListenerCallback (nullptr);
    ASSERT_TRUE (vorn::test::pumpUntil ([this]
                                        { return application->getMainWindow() != nullptr; }));
    ASSERT_EQ (boxes.numOpen(), 1);
    EXPECT_EQ (boxes.alerts.back().associatedComponent, application->getMainWindow());

    // Quitting dismisses the box, which answers "No".
    controller.quit();
    // The answer comes through the message loop. If none arrives, the value stays -1 and the next
    // check fails.
    vorn::test::pumpUntil ([&answer]
                           { return answer >= 0; });
    EXPECT_EQ (answer, 0);
}
