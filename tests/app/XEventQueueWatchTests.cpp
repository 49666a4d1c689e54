// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Heartbeat.h"
#include "app/platform/XEventQueueWatch.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
/** The framework's poll of the mouse position: the desktop's own timer, a private base. */
bool isMousePollRunning()
{
    return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning();
}
} // namespace

TEST (XEventQueueWatch, TheMousePollStopsWhileNoWindowShowsAndStaysWhileOneDoes)
{
    XEventQueueWatch watch;

    // A text editor makes the framework poll the mouse position.
    juce::TextEditor editor;
    ASSERT_TRUE (isMousePollRunning());
    EXPECT_TRUE (vorn::test::pumpUntil ([]
                                        { return ! isMousePollRunning(); },
                                        1000))
        << "no window of the program is visible";

    juce::DocumentWindow window ("Shown", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setBounds (0, 0, 200, 100);
    window.setVisible (true);

    // A tooltip made when a window shows starts the poll again, as any new listener does.
    juce::TextEditor another;
    ASSERT_TRUE (isMousePollRunning());
    vorn::test::pumpFor (4 * XEventQueueWatch::periodMs);
    EXPECT_TRUE (isMousePollRunning()) << "a window is visible";

    window.setVisible (false);
    EXPECT_TRUE (vorn::test::pumpUntil ([]
                                        { return ! isMousePollRunning(); },
                                        1000));
}

TEST (XEventQueueWatch, TheBeatServesWhileNoWindowShows)
{
    XEventQueueWatch watch;
    juce::TextEditor editor;
    ASSERT_TRUE (isMousePollRunning());

    // Beats alone, without the message loop: the watch's own tick has no part in it.
    for (int i = 0; i < XEventQueueWatch::beatsPerHiddenServe; ++i)
        XEventQueueWatch::beat();

    EXPECT_FALSE (isMousePollRunning()) << "no window of the program is visible";

    juce::DocumentWindow window ("Shown", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setBounds (0, 0, 200, 100);
    window.setVisible (true);
    juce::TextEditor another;

    for (int i = 0; i < 2 * XEventQueueWatch::beatsPerHiddenServe; ++i)
    {
        XEventQueueWatch::beat();
        vorn::test::pumpFor (Heartbeat::periodMs);
    }

    EXPECT_TRUE (isMousePollRunning()) << "a window is visible";
}
