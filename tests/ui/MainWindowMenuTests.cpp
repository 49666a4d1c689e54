// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AlertRecorder.h"
#include "tests/ui/UiFixture.h"
#include "tests/ui/WindowIcon.h"
#include "ui/modules/TDMComponent.h"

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
    controller().settings.tree.setProperty (ids().MainWindowState, "40 50 1000 700", nullptr);
    application->showMainWindow();
    ASSERT_NE (window(), nullptr);
    EXPECT_EQ (window()->getBounds(), juce::Rectangle<int> (40, 50, 1000, 700));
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

namespace
{
/** The controls of a page that cannot be seen or scrolled to: each leaf component that
    is visible lies inside the page's area (a label may stick out sideways by half, its
    text is right- or left-aligned), or inside a viewport that does. */
juce::StringArray findUnreachableControls (juce::Component& page, juce::Component& component)
{
    juce::StringArray unreachable;

    if (&component == &page && dynamic_cast<juce::Viewport*> (&page) != nullptr)
        return unreachable;

    for (auto* child : component.getChildren())
    {
        if (! child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0)
            continue;

        const auto area = page.getLocalArea (child, child->getLocalBounds());

        if (dynamic_cast<juce::Viewport*> (child) != nullptr || child->getNumChildComponents() == 0)
        {
            const auto shown = area.getIntersection (page.getLocalBounds());

            if (shown.getHeight() < area.getHeight() || shown.getWidth() * 2 < area.getWidth())
                unreachable.add (juce::String (typeid (*child).name()) + " at " + area.toString());

            continue;
        }

        unreachable.addArray (findUnreachableControls (page, *child));
    }

    return unreachable;
}
} // namespace

TEST_F (MainWindowMenu, theSmallestWindowShowsOrScrollsToEveryControlOfEveryPage)
{
    // Every module page: a TDM unit and a combination unit.
    for (auto slot1 : { ModuleType::tModuleV2, ModuleType::cModule })
    {
        SCOPED_TRACE (slot1);
        application->mainWindow = nullptr;
        restart();
        unitsToPlug.add (makeUnit (ModuleType::aModule, slot1));
        startAndRead();

        // Dragged as small as it goes, and restored from states that small.
        for (auto* state : { "", "0 0 1 1", "5 5 5 5" })
        {
            SCOPED_TRACE (state);
            application->mainWindow = nullptr;
            controller().settings.tree.setProperty (ids().MainWindowState, state, nullptr);
            application->showMainWindow();
            auto* w = window();
            ASSERT_NE (w, nullptr);

            if (juce::String (state).isEmpty())
                w->getConstrainer()->setBoundsForComponent (w, { 40, 40, 1, 1 }, false, false, true, true);

            EXPECT_EQ (w->getWidth(), TyxControlPanelApplication::minimumWindowWidth);
            ASSERT_NE (w->getMenuBarComponent(), nullptr);
            const auto smallest = TyxControlPanelApplication::minimumContentHeight + w->getMenuBarComponent()->getHeight();
            EXPECT_EQ (w->getHeight(), smallest);

            auto* content = windowContent();
            ASSERT_NE (content, nullptr);

            for (int tab = 0; tab < content->tabs.getNumTabs(); ++tab)
            {
                content->tabs.setCurrentTabIndex (tab);
                auto* page = content->tabs.getCurrentContentComponent();
                ASSERT_NE (page, nullptr);
                EXPECT_EQ (findUnreachableControls (*page, *page), juce::StringArray()) << content->tabs.getTabNames()[tab];
            }
        }

        // What is saved keeps to the smallest size too.
        const auto height = window()->getHeight();
        application->deleteMainWindow();
        EXPECT_EQ (juce::Rectangle<int>::fromString (controller().settings.tree[ids().MainWindowState].toString()).getHeight(), height);
        EXPECT_GE (height, TyxControlPanelApplication::minimumContentHeight);
    }
}
