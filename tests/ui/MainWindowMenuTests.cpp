// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/AlertRecorder.h"
#include "tests/ui/UiFixture.h"
#include "tests/ui/WindowIcon.h"
#include "ui/TDMComponent.h"

using namespace vorn::test;

namespace
{
struct MainWindowMenu : public UiFixture
{
    ~MainWindowMenu() override
    {
        application->mainWindow = nullptr;
        application->controller = nullptr;
    }
};
} // namespace

TEST_F (MainWindowMenu, theWindowCarriesTheMenuBarAndTheKeyPresses)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startAndRead();
    application->showMainWindow();
    auto* w = window();
    ASSERT_NE (w, nullptr);

    auto& commander = controller().commander;
    auto* bar = dynamic_cast<juce::MenuBarComponent*> (w->getMenuBarComponent());
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getModel(), commander.mainMenu.get());

    // The window manager shows the program's icon on the native title bar.
    const auto icon = readWindowManagerIcon (*w);
    EXPECT_EQ (icon.getBounds(), juce::Rectangle<int> (256, 256));
    EXPECT_EQ (icon.getPixelAt (128, 40), juce::Colour (0xff6eecfc)) << "the ring at the top";

    // Ctrl+S saves a session that has a file, wherever the focus is in the window.
    juce::TemporaryFile file (".Tyx-A1");
    session().document->setFile (file.getFile());
    session().setMicGain (0, 10);
    ASSERT_NE (w->getPeer(), nullptr);
    EXPECT_TRUE (w->getPeer()->handleKeyPress (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return file.getFile().existsAsFile(); }));
    EXPECT_TRUE (file.getFile().loadFileAsString().contains ("MicGain=\"10\""));

    // Ctrl+Q runs Exit: a saved session has nothing to ask, and the program stops.
    EXPECT_EQ (loopStops, 0);
    EXPECT_TRUE (w->getPeer()->handleKeyPress (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (pumpUntil ([this]
                            { return loopStops == 1; }));
}

TEST_F (MainWindowMenu, theDefaultWindowFitsThePagesBelowItsMenuBar)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::tModuleV2));
    startAndRead();
    application->showMainWindow();
    auto* w = window();
    auto* content = windowContent();
    ASSERT_NE (content, nullptr);
    ASSERT_NE (w->getMenuBarComponent(), nullptr);
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, w->getMenuBarComponent()->getBottom(), 960, 620))
        << content->getBounds().toString();

    // The TDM page's last line, the module's firmware, lies wholly inside the window.
    content->tabs.setCurrentTabIndex (content->tabs.getTabNames().indexOf ("TDM"));
    auto* page = dynamic_cast<TDMComponent*> (content->tdmPage.get());
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (page->isShowing());
    const auto line = w->getLocalArea (&page->firmwareLine, page->firmwareLine.getLocalBounds());
    EXPECT_FALSE (line.isEmpty());
    EXPECT_TRUE (w->getLocalArea (content, content->getLocalBounds()).contains (line)) << line.toString();

    // A saved window keeps its size.
    application->deleteMainWindow();
    controller().settings.tree.setProperty (ids().MainWindowState, "40 50 1000 500", nullptr);
    application->showMainWindow();
    ASSERT_NE (window(), nullptr);
    EXPECT_EQ (window()->getBounds(), juce::Rectangle<int> (40, 50, 1000, 500));
}

TEST_F (MainWindowMenu, closingRunsHideMainWindowWithItsSaveQuestion)
{
    unitsToPlug.add (makeUnit (ModuleType::aModule, ModuleType::none));
    startAndRead();
    application->showMainWindow();
    auto* w = window();
    ASSERT_NE (w, nullptr);
    AlertRecorder alerts;

    juce::TemporaryFile file (".Tyx-A1");
    session().document->setFile (file.getFile());
    session().setMicGain (0, 10);

    w->closeButtonPressed();
    ASSERT_EQ (alerts.numOpen(), 1);
    EXPECT_EQ (alerts.alerts.back().title, "Closing document...");
    ASSERT_TRUE (alerts.click ("Cancel"));
    EXPECT_TRUE (w->isVisible());

    w->closeButtonPressed();
    ASSERT_TRUE (alerts.click ("Discard changes"));
    EXPECT_FALSE (w->isVisible());
    EXPECT_EQ (window(), w);

    // Hidden, it keeps no native window for the framework to wake; shown again, it
    // gets one back at its old place, with the icon.
    EXPECT_EQ (w->getPeer(), nullptr);
    const auto bounds = w->getBounds();
    application->bringWindowBack();
    ASSERT_NE (w->getPeer(), nullptr);
    EXPECT_TRUE (w->isShowing());
    EXPECT_EQ (w->getBounds(), bounds);
    EXPECT_EQ (readWindowManagerIcon (*w).getBounds(), juce::Rectangle<int> (256, 256));
}
