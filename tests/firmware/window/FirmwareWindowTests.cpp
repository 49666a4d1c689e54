// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FirmwareFixture.h"

#include "device/firmware/ComboModuleDFU.h"
#include "device/firmware/TyxInterfaceModuleDFU.h"
#include "simulator/SimulatedComboModule.h"
#include "tests/support/ProgressWindow.h"

namespace vorn::test
{
namespace
{
constexpr juce::uint32 location = 0x03450000;

/** The updaters with their real workers: modal progress windows over a parent. */
class FirmwareWindowTest : public SimulatedUnitsFixture
{
protected:
    // Looks through the window's direct children and returns the first button whose text matches
    // exactly. A button nested deeper is not found and gives nullptr, so a caller has to check the
    // result before clicking it.
    static juce::Button* findButton (juce::Component& window, const juce::String& text)
    {
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;

        return nullptr;
    }

    // The callback appends its text to results, and the tests wait for the array to stop being
    // empty. They can't wait for a non-empty text, because an empty string is itself a valid
    // result. The callback captures this, so the fixture must outlive the job.
    std::function<void (juce::String)> completion()
    {
        return [this] (juce::String text)
        { results.add (text); };
    }

    // As a fixture member this outlives the updaters, which are locals of the test bodies.
    juce::Component parent;
    juce::StringArray results;
};
} // namespace

TEST_F (FirmwareWindowTest, TheUnitDownloadRunsBehindAModalWindowWithoutACancelButton)
{
    plugUnit (location);
    TyxInterfaceModuleDFU updater (*units);
    updater.pacing = { 10000, 400, 1 }; // the end's pause keeps the window up a while

    const auto image = patternBytes (1000);
    ASSERT_TRUE (updater.startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(), &parent,
                                              completion()));

    ASSERT_TRUE (pumpUntil ([]
                            { return findProgressWindow() != nullptr; },
                            5000));
    // The checks on this pointer come before the next pump, because the window goes away with the
    // job, as the nullptr check further down expects.
    auto* window = findProgressWindow();
    EXPECT_EQ (window->getName(), "Downloading Tyx firmware...");
    EXPECT_EQ (window->getNumButtons(), 0);

    ASSERT_TRUE (pumpUntil ([this]
                            { return ! results.isEmpty(); },
                            10000));
    EXPECT_EQ (results[0], "");
    EXPECT_EQ (findProgressWindow(), nullptr);
    EXPECT_FALSE (updater.isRunning());
}

TEST_F (FirmwareWindowTest, AWindowWhoseParentWentBeforeItsLaunchShowsOnTheScreen)
{
    plugUnit (location);
    TyxInterfaceModuleDFU updater (*units);
    updater.pacing = { 10000, 400, 1 }; // the end's pause keeps the window up a while
    // Held on the heap so that the test can destroy it halfway. Its centre is (100 + 200, 100 +
    // 150) = (300, 250), a different place from the centre of a usual screen.
    auto mainWindow = std::make_unique<juce::Component>();
    mainWindow->setBounds (100, 100, 400, 300);

    const auto image = patternBytes (1000);
    ASSERT_TRUE (updater.startMemoryDownload (static_cast<const juce::uint8*> (image.getData()), image.getSize(),
                                              mainWindow.get(), completion()));
    // The parent has to go before the launch. If the thread had launched already, the rest would
    // test another situation, so the test stops here.
    ASSERT_FALSE (updater.getThread()->hasLaunched());

    // The main window may go while the unit restarts into its firmware-upgrade mode, and
    // a note (a quit waiting for the job) makes the window lay itself out at its launch.
    mainWindow = nullptr;
    updater.getThread()->setNote ("The program quits when this update has finished.");

    ASSERT_TRUE (pumpUntil ([]
                            { return findProgressWindow() != nullptr; },
                            5000));
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    const auto centre = findProgressWindow()->getBounds().getCentre();
    // Centres are whole pixels, so halving an odd width or height may shift them by one.
    EXPECT_LE (std::abs (centre.x - screen.x), 1);
    EXPECT_LE (std::abs (centre.y - screen.y), 1);

    ASSERT_TRUE (pumpUntil ([this]
                            { return ! results.isEmpty(); },
                            10000));
    EXPECT_EQ (results[0], "");
}

TEST_F (FirmwareWindowTest, TheComboWindowsCancelButtonEndsTheWriteWithoutAnError)
{
    auto device = plugUnit (location, SimulatedComboModule::moduleCode);
    ComboModuleDFU combo;
    combo.pacing = { 0, 5, 0, 0 };
    const auto image = patternBytes (4000);

    ASSERT_TRUE (combo.downloadFirmwareImage (units->getCurrentDevice(),
                                              { static_cast<const juce::uint8*> (image.getData()), image.getSize(), 0xB4 },
                                              &parent, completion()));

    // Unlike the unit's window, this one must exist as soon as the start call returns, without
    // pumping messages first.
    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Update Combo Module");
    ASSERT_EQ (window->getNumButtons(), 1);
    auto* cancel = findButton (*window, "Cancel");
    ASSERT_NE (cancel, nullptr);

    // Waiting for five of these requests puts the click in the middle of the write, not before it
    // has begun.
    ASSERT_TRUE (pumpUntil ([&]
                            { return device->countRequests (0x85) >= 5; },
                            5000));
    // triggerClick delivers the click asynchronously, so it takes effect while the next pumpUntil
    // runs messages.
    cancel->triggerClick();

    ASSERT_TRUE (pumpUntil ([this]
                            { return ! results.isEmpty(); },
                            10000));
    // A cancelled write reports the same empty text as a finished one, so the request count below
    // is what shows that it stopped early.
    EXPECT_EQ (results[0], "");
    EXPECT_EQ (findProgressWindow(), nullptr);
    EXPECT_FALSE (combo.isRunning());

    const auto sent = transfersOf (device.get());
    ASSERT_FALSE (sent.empty());
    EXPECT_LT (device->countRequests (0x85), 125) << "the write stopped early, and nothing was read back";
    // Looks at the last transfer because the reset has to follow the final write request. back()
    // needs a non-empty list, which is asserted above.
    EXPECT_EQ (sent.back(), (Transfer { 0x21, 0x01, 0x8100, 0xA400, 1 })) << "the module is still reset";
}
} // namespace vorn::test
