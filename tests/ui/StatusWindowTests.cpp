// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiFixture.h"
#include "ui/windows/StatusWindow.h"

using namespace vorn::test;

namespace
{
struct StatusWindowTest : public UiFixture
{
    ~StatusWindowTest() override
    {
        window = nullptr;
        application->controller = nullptr;
    }

    std::unique_ptr<StatusWindow> window;
};
} // namespace

TEST_F (StatusWindowTest, carriesTheMenuAndSaysWhyThereIsNoMainWindow)
{
    startAndRead();
    window = std::make_unique<StatusWindow> (controller());

    auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getModel(), controller().commander.mainMenu.get());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getText(), "No device connected");

    // The line follows the session: a unit that may not be opened, then none again.
    auto locked = makeUnit (ModuleType::aModule, ModuleType::none);
    locked->setHostAccess (SimulatedUnit::HostAccess::noPermission);
    bus->plug (locked);
    ASSERT_TRUE (pumpUntil ([this]
                            { return window->getText().contains ("udev rule"); }));
    bus->unplug (locked->getLocationId());
    ASSERT_TRUE (pumpUntil ([this]
                            { return window->getText() == "No device connected"; }));

    // Closing only hides it, and it leaves the main window's settings alone.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    window = nullptr;
    EXPECT_FALSE (controller().settings.tree.hasProperty (ids().MainWindowState));
    EXPECT_FALSE (controller().settings.tree.hasProperty (ids().SelectedTab));
}
