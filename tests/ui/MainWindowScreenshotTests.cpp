// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiFixture.h"

using namespace vorn::test;

namespace
{
struct MainWindowScreenshot : public UiFixture
{
};

/** Where the screenshot is kept: next to the test program, in the build tree. */
juce::File screenshotFile()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("MainWindow.png");
}
} // namespace

TEST_F (MainWindowScreenshot, opensOnTheSimulatedUnitWithMovingMeters)
{
    auto unit = makeUnit (1, 2); // A in the centre slot, S in the outer one
    for (int channel = 0; channel < 8; ++channel)
    {
        unit->setMeterLevel (false, channel, 0.05 + 0.1 * channel);
        unit->setMicGain (channel, 10);
    }
    unitsToPlug.add (unit);

    startAndRead();
    application->showMainWindow();
    auto* w = window();
    ASSERT_NE (w, nullptr);
    ASSERT_NE (windowContent(), nullptr);
    EXPECT_TRUE (w->isOnDesktop());
    EXPECT_EQ (w->getName(), "Vorn Tyx-AS");

    // The heartbeat polls the meters: a readout follows its input's level from one
    // beat to a later one.
    auto* tab = windowContent()->channelsTab.get();
    ASSERT_NE (tab, nullptr);
    auto* mic = tab->content.inputGroups[0]->getStrips()[3];
    ASSERT_TRUE (pumpUntil ([mic]
                            { return mic->readout.getText().isNotEmpty(); },
                            5000));
    const auto firstReadout = mic->readout.getText();
    unit->setMeterLevel (false, 3, 0.7);
    EXPECT_TRUE (pumpUntil ([mic, firstReadout]
                            { return mic->readout.getText() != firstReadout; },
                            5000))
        << firstReadout;
    pumpFor (300);

    const auto image = w->createComponentSnapshot (w->getLocalBounds(), true, 1.0f);
    auto file = screenshotFile();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    EXPECT_GT (file.getSize(), 10000);

    // The meter of the fourth microphone input shows its level as a bar.
    const auto meterArea = w->getLocalArea (&mic->meter, mic->meter.getLocalBounds());
    const auto probe = image.getPixelAt (meterArea.getX() + 10, meterArea.getCentreY());
    EXPECT_GT (probe.getRed(), 0x40) << "the input bar's orange";
}
