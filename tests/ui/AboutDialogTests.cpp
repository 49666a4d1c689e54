// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiFixture.h"
#include "tests/ui/WindowIcon.h"
#include "ui/windows/AboutDialog.h"

using namespace vorn::test;

namespace
{
// Checks the dialog at three levels: the date line as a function of two strings, the content drawn
// into an image without a window, and the launched modal window up to its deletion. GoogleTest
// builds a new fixture for each test, so the look and feel outlives everything local to a test
// body. A launched window is deleted from the message loop, so that test must pump messages before
// it can see the window gone.
struct About : public ::testing::Test
{
    CustomLookAndFeel lookAndFeel;
};
} // namespace

TEST_F (About, buildDateLineReadsTheCompilersStamp)
{
    struct Case
    {
        const char* date;
        const char* time;
        const char* line;
    };
    const Case cases[] = {
        { "Nov 12 2022", "16:52:47", "Built 12 Nov 2022" },
        { "Feb  3 2023", "00:00:01", "Built 3 Feb 2023" },  // a one-digit day is padded with a blank
        { "Dec 31 2026", "23:59:59", "Built 31 Dec 2026" }, // late in the day: no slip into the next
        { "Foo  7 2024", "12:00:00", "Built 7 Jan 2024" },  // an unknown month reads as January
    };

    for (const auto& c : cases)
        EXPECT_EQ (AboutDialog::makeBuildDateLine (c.date, c.time), juce::String (c.line)) << c.date;

    // This build's own stamp differs from compile to compile, so only the fixed start of the line
    // can be checked.
    EXPECT_TRUE (AboutDialog::makeBuildDateLine (__DATE__, __TIME__).startsWith ("Built "));
}

TEST_F (About, showsNameDateVersionAndLogo)
{
    AboutDialog dialog;
    dialog.setLookAndFeel (&lookAndFeel);
    dialog.setSize (300, 200);

    EXPECT_EQ (dialog.version, "4.1");
    EXPECT_EQ (dialog.closeButton.getButtonText(), "Close");
    // Centred, (300 - 60) / 2 = 120, with its bottom edge at 190, 10 pixels above the dialog's.
    EXPECT_EQ (dialog.closeButton.getBounds(), juce::Rectangle<int> (120, 160, 60, 30));

    // At scale 1 one image pixel is one dialog pixel, so dialog coordinates index the image
    // directly in the checks below.
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), false, 1.0f);
    const auto background = lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId);
    const auto drawnIn = [&] (juce::Rectangle<int> area)
    {
        int drawn = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                drawn += image.getPixelAt (x, y) != background ? 1 : 0;

        return drawn;
    };

    // Three lines of text, 20 pixels apart from 5 % down, within 90 % of the width.
    for (int line = 0; line < 3; ++line)
        EXPECT_GT (drawnIn ({ 15, 10 + 20 * line, 270, 20 }), 20) << "text line " << line;

    EXPECT_EQ (drawnIn ({ 0, 10, 15, 60 }), 0) << "nothing left of the text boxes";

    // The logo at 80 % of its size, centred a little below the middle.
    const auto logoBounds = dialog.logo->getDrawableBounds();
    const auto logoArea = juce::Rectangle<float> (logoBounds.getWidth() * 0.8f, logoBounds.getHeight() * 0.8f)
                              .withCentre ({ 150.0f, 110.0f })
                              .getSmallestIntegerContainer();
    // Puts the area's bottom edge at 160, the top of the button, so that the button's pixels are
    // not counted as logo.
    EXPECT_GT (drawnIn (logoArea.withTrimmedBottom (logoArea.getBottom() - 160)), 100);

    dialog.setLookAndFeel (nullptr);
}

TEST_F (About, opensModalAndClosesWithTheButtonOrEscape)
{
    for (const bool withEscape : { false, true })
    {
        SCOPED_TRACE (withEscape ? "Escape" : "Close");
        // A SafePointer turns null when its component is deleted, which is how the end of the loop
        // sees the close.
        juce::Component::SafePointer<juce::DialogWindow> window (AboutDialog::launch());
        ASSERT_NE (window, nullptr);

        EXPECT_EQ (window->getName(), "Vorn Tyx");
        EXPECT_FALSE (window->isResizable());
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        EXPECT_TRUE (window->isCurrentlyModal());
        EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xffffffff));
        EXPECT_EQ (readWindowManagerIcon (*window).getBounds(), juce::Rectangle<int> (256, 256));

        auto* dialog = dynamic_cast<AboutDialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr);

        // The window as launched, not only its content, is 300 by 200 with the button in place.
        EXPECT_EQ (window->getBounds().getWidth(), 300);
        EXPECT_EQ (window->getBounds().getHeight(), 200);
        EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 300, 200)) << dialog->getBounds().toString();
        // Measured in the window's coordinates, so content shifted inside the window would show
        // here.
        const auto button = window->getLocalArea (&dialog->closeButton, dialog->closeButton.getLocalBounds());
        EXPECT_EQ (button, juce::Rectangle<int> (120, 160, 60, 30)) << button.toString();
        ASSERT_NE (window->getPeer(), nullptr);
        EXPECT_EQ (window->getPeer()->getBounds().getHeight(), 200);

        // Escape goes through a direct call; triggerClick only posts the click, so nothing has
        // closed yet when it returns.
        if (withEscape)
            EXPECT_TRUE (window->escapeKeyPressed());
        else
            dialog->closeButton.triggerClick();

        EXPECT_TRUE (pumpUntil ([window]
                                { return window == nullptr; }))
            << "the framework deletes the dialog when it closes";
    }
}
