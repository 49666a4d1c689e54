// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/AppFixture.h"
#include "tests/support/MessagePump.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/windows/MainContentComponent.h"
#include "ui/windows/MainWindow.h"
#include "ui/windows/StatusWindow.h"

namespace vorn::test
{
/** The application with the real main window and look and feel, on a simulated bus. */
struct UiFixture : public AppFixture
{
    UiFixture()
    {
        application = nullptr; // one application object at a time

        TyxControlPanelApplication::Environment environment;
        environment.createMainWindow = [this] (Controller& c) -> std::unique_ptr<juce::DocumentWindow>
        {
            ++windowsMade;
            return std::make_unique<MainWindow> (c);
        };
        environment.createStatusWindow = [this] (Controller& c) -> std::unique_ptr<juce::DocumentWindow>
        {
            if (! withStatusWindow)
                return nullptr;

            ++statusWindowsMade;
            return std::make_unique<StatusWindow> (c);
        };
        environment.createLookAndFeel = []
        { return std::make_unique<CustomLookAndFeel>(); };
        environment.stopMessageLoop = [this]
        { ++loopStops; };
        application = std::make_unique<TyxControlPanelApplication> (std::move (environment));
    }

    /** Starts the Controller on the units to plug and reads the current one. */
    Controller& startAndRead()
    {
        auto& c = startController();
        session().readFromHardware();
        return c;
    }

    /** Main content without a window: built, then told of the session as the window would be. */
    std::unique_ptr<MainContentComponent> makeContent()
    {
        auto content = std::make_unique<MainContentComponent> (controller());
        session().changeBroadcaster.sendSynchronousChangeMessage();
        return content;
    }

    /** Waits until the poll thread has run what it was given and the deliveries it
        posted are in (inline, without the thread, they are at once); false on a time-out. */
    bool waitForPollThread()
    {
        auto done = std::make_shared<bool> (false);
        PollThread::Client probe (controller().pollThread);
        probe.post ([] {}, [done]
                    { *done = true; });
        return pumpUntil ([done]
                          { return *done; });
    }

    MainWindow* window() const { return dynamic_cast<MainWindow*> (application->getMainWindow()); }

    MainContentComponent* windowContent() const
    {
        auto* w = window();
        return w != nullptr ? dynamic_cast<MainContentComponent*> (w->getContentComponent()) : nullptr;
    }

    /** Whether the application makes the real status window while it has no main window. */
    bool withStatusWindow = false;

    static juce::StringArray tabNames (MainContentComponent& content) { return content.tabs.getTabNames(); }
};
} // namespace vorn::test
