// SPDX-License-Identifier: GPL-3.0-or-later
#include "ids/Ids.h"
#include "tests/ui/WindowIcon.h"
#include "ui/look/Skin.h"

#include <gtest/gtest.h>

// Checks the skin's settings tree, the logo drawn from it and the icon given to windows. The skin
// tests read one shared tree, through the lookup functions and directly, so a key that one test
// adds stays visible to the next unless a rebuild takes it out again. The drawing tests render
// into images and look at sizes and single pixels. The last test opens a native window and reads
// the icon back from the window manager, before and after the window's peer is replaced.
TEST (Skin, holdsEightSectionsInOrderWithTheirKeys)
{
    auto& first = getSkin();
    auto& second = getSkin();
    // Compares addresses, so two equal copies of the tree would not pass.
    EXPECT_EQ (&first, &second);

    struct Section
    {
        const char* type;
        int keys;
    };
    // The loop below matches these by index, so the order counts. A key added to a section of the
    // skin needs its count raised here.
    const Section sections[] = { { "MainWindow", 17 }, { "ChannelsTab", 12 }, { "Channel", 26 }, { "AlertWindow", 4 }, { "ListBox", 8 }, { "TDM", 5 }, { "ComboModule", 3 }, { "TEDS", 12 } };

    ASSERT_EQ (first.getNumChildren(), 8);
    EXPECT_TRUE (first.hasProperty ("SkinDirectory"));

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (sections[i].type);
        EXPECT_EQ (first.getChild (i).getType().toString(), sections[i].type);
        EXPECT_EQ (first.getChild (i).getNumProperties(), sections[i].keys);
        EXPECT_EQ (first.getChild (i).getNumChildren(), 0);
    }
}

TEST (Skin, lookupsFollowTheirSection)
{
    struct Case
    {
        const char* section;
        const char* key;
        juce::uint32 expected;
    };
    const Case cases[] = {
        { "MainWindow", "ButtonOnColor", 0xff6eecfc },
        { "ChannelsTab", "BackgroundColor", 0xff000000 },
        { "TEDS", "BackgroundColor", 0xff000000 },
        { "Channel", "BackgroundColor", 0xff222222 },
        { "AlertWindow", "BackgroundColor", 0xff323232 },
        { "ListBox", "BackgroundColor", 0xff111111 },
        { "Channel", "MeterY", 38 },
        { "Channel", "ControlY", 0 },  // a double reads as its integer part
        { "Channel", "RowHeight", 0 }, // a key of another section
        { "NoSuchSection", "BackgroundColor", 0 },
        { "MainWindow", "Toolbar", 0 }, // a name that is not part of the skin
        { "TDM", "FirstBitColor", 0x804682b4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.section) + "/" + c.key);
        // Colours with a high alpha come back as negative ints: 0xff6eecfc reads as -9507588, and
        // the cast turns it back into the unsigned literal of the table.
        EXPECT_EQ (static_cast<juce::uint32> (getSkinInt (c.section, c.key)), c.expected);
    }

    EXPECT_LT (getSkinInt (ids().MainWindow, ids().ButtonOnColor), 0);
    // The tree itself keeps the fraction that getSkinInt cuts to 0, so a proportion has to be read
    // as a property.
    EXPECT_DOUBLE_EQ (static_cast<double> (getSkin().getChildWithName (ids().Channel).getProperty (ids().ControlY)), 0.145);
    EXPECT_EQ (getSkinProperty ({}, ids().MeterY), 0);
}

TEST (Skin, marginsComeInBorderOrder)
{
    const auto tab = getSkinMargins (getSkin().getChildWithName (ids().ChannelsTab));
    // BorderSize takes top, left, bottom, right: 8 above and below, 5 at the sides. Swapped axes
    // would give 5, 8, 5, 8.
    EXPECT_EQ (tab, juce::BorderSize<int> (8, 5, 8, 5));
    EXPECT_EQ (getSkinMargins (getSkin().getChildWithName (ids().MainWindow)), juce::BorderSize<int> (0));
    EXPECT_EQ (getSkinMargins ({}), juce::BorderSize<int> (0));
}

TEST (Skin, rebuildingKeepsTheTreeAndRemovesStrayKeys)
{
    // A ValueTree is a handle to a shared node, so the stray key goes into the skin itself. The
    // handle is kept across the rebuild on purpose: had the section been replaced by a new node,
    // this one would still hold the key.
    auto channel = getSkin().getChildWithName (ids().Channel);
    channel.setProperty ("Stray", 1, nullptr);
    buildDefaultSkin();
    EXPECT_FALSE (channel.hasProperty ("Stray"));
    EXPECT_EQ (getSkin().getNumChildren(), 8);
}

TEST (Skin, logoIsADrawableWithinItsViewBox)
{
    auto logo = createLogoDrawable();
    ASSERT_NE (logo, nullptr);
    auto other = createLogoDrawable();
    EXPECT_NE (logo.get(), other.get());

    const auto bounds = logo->getDrawableBounds();
    EXPECT_GT (bounds.getWidth(), 100.0f);
    EXPECT_GE (bounds.getX(), 0.0f);
    EXPECT_LE (bounds.getRight(), 194.4f);
    EXPECT_LE (bounds.getBottom(), 91.45f);

    // It reads on black: some pixels come out light.
    juce::Image image (juce::Image::ARGB, 389, 183, true);
    {
        // The image is the view box at twice its size, rounded up: 2 * 194.4 = 388.8 and 2 * 91.45
        // = 182.9. The inner scope ends the drawing before pixels are read.
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        logo->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    int light = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            light += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (light, 2000);
}

TEST (ApplicationIcon, isTheLogoOnATransparentSquare)
{
    juce::ScopedJuceInitialiser_GUI gui;

    for (const int size : { 16, 256 })
    {
        SCOPED_TRACE (size);
        const auto icon = createApplicationIcon (size);
        ASSERT_EQ (icon.getBounds(), juce::Rectangle<int> (size, size));

        // The tile's rounded corner is clear, the sine wave crosses the middle, and
        // inside the ring below the wave's first arch lies the dark tile.
        EXPECT_EQ (icon.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (icon.getPixelAt (size / 2, size / 2).getAlpha(), 255);
        // Points are given on a grid of 128 and scaled: size 16 looks at (5, 10), size 256 at (80,
        // 160). Multiplying first matters, as 40 / 128 alone is 0 in ints.
        EXPECT_EQ (icon.getPixelAt (size * 40 / 128, size * 80 / 128), juce::Colour (0xff1c2330));
    }

    // The ring passes through the top centre.
    const auto big = createApplicationIcon (256);
    EXPECT_EQ (big.getPixelAt (128, 40), juce::Colour (0xff6eecfc));
    EXPECT_FALSE (createApplicationIcon (0).isValid());
}

TEST (ApplicationIcon, staysWithTheWindowWhenItsPeerIsReplaced)
{
    juce::DocumentWindow window ("Icon", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setUsingNativeTitleBar (true);
    window.setSize (200, 100);
    window.setVisible (true);
    setApplicationIcon (window);
    setApplicationIcon (window); // a second call adds nothing
    EXPECT_EQ (vorn::test::readWindowManagerIcon (window).getBounds(), juce::Rectangle<int> (256, 256));

    // With a native title bar the framework makes a new peer when resizability changes.
    // (The new peer may sit at the old one's address; its X window is new.)
    auto* const firstWindow = window.getPeer()->getNativeHandle();
    // The old handle is taken before this call, since the peer it came from does not outlive it.
    window.setResizable (true, false);
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_NE (window.getPeer()->getNativeHandle(), firstWindow) << "the case needs a new peer";
    // Nothing here sets the icon again, so it must have followed the window to the new peer by
    // itself.
    EXPECT_EQ (vorn::test::readWindowManagerIcon (window).getBounds(), juce::Rectangle<int> (256, 256));
}
