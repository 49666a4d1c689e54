// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BareMeterWindow.h"

#include <cmath>

namespace
{
// The program's strip: a readout of 140 x 34 at the top right, the meter of 452 x 20
// below it, its bar inset by 18 at either end; the scale from -60 to 0 dBFS.
constexpr int stripWidth = 460;
constexpr int stripHeight = 64;
constexpr int meterY = 38;
constexpr int meterHeight = 20;
constexpr int readoutWidth = 140;
constexpr float bottomDb = -60.0f;
constexpr float cornerSize = 5.0f;
} // namespace

BareMeterWindow::BareMeterWindow (int width, int height, int numStrips)
    : juce::DocumentWindow ("Bare meters", juce::Colours::black, juce::DocumentWindow::allButtons, true)
    , startTime (juce::Time::getMillisecondCounterHiRes() / 1000.0)
{
    setUsingNativeTitleBar (true);

    // Rounded up, so an odd strip goes to the first column: 14 strips give 7 and 7, 15 give 8 and
    // 7. With no strips this is 0, but the loop that divides by it does not run.
    const auto perColumn = (numStrips + 1) / 2;

    for (int i = 0; i < numStrips; ++i)
    {
        // The array owns the strip; the content component only shows it.
        auto* strip = strips.add (new Strip());
        content.addAndMakeVisible (strip);
        // Strip 7 of 14 is column 1, row 0, so it lands at x = 10 + 480 = 490, y = 40.
        strip->setBounds (10 + (i / perColumn) * (stripWidth + 20), 40 + (i % perColumn) * (stripHeight + 8), stripWidth, stripHeight);
    }

    content.setOpaque (true);
    content.setSize (width, height);
    // The content is a member, so the window must not delete it; true makes the window follow its
    // size.
    setContentNonOwned (&content, true);
    setVisible (true);
}

BareMeterWindow::~BareMeterWindow()
{
    // Members are destroyed before the base class, so the window lets go of the content while it
    // still exists.
    clearContentComponent();
}

void BareMeterWindow::update()
{
    const auto t = juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime;

    for (int i = 0; i < strips.size(); ++i)
    {
        // The simulated unit's swell.
        const auto level = 0.3 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * t / 8.0 + 0.9 * i);
        // The level swings between 0.05 and 0.55, so the logarithm never sees zero and the
        // readings stay between about -26.0 and -5.2 dBFS.
        const auto db = static_cast<float> (20.0 * std::log10 (level));
        auto* strip = strips.getUnchecked (i);

        strip->meter.setLevel (db);

        const auto text = juce::String (db, 2) + " dBFS";

        if (text != strip->readout.getText())
            strip->readout.setText (text, juce::dontSendNotification);
    }
}

//==============================================================================
BareMeterWindow::Strip::Strip()
{
    setOpaque (true);
    addAndMakeVisible (meter);
    addAndMakeVisible (readout);
    readout.setOpaque (true);
    readout.setJustificationType (juce::Justification::centredRight);
    readout.setColour (juce::Label::backgroundColourId, juce::Colour (0xff202020));
}

void BareMeterWindow::Strip::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202020));
}

void BareMeterWindow::Strip::resized()
{
    meter.setBounds (4, meterY, getWidth() - 8, meterHeight);
    readout.setBounds (getWidth() - readoutWidth - 5, 2, readoutWidth, meterY - 4);
    readout.setFont (juce::Font (0.7f * static_cast<float> (meterY - 4)));
}

//==============================================================================
BareMeterWindow::Meter::Meter()
{
    setOpaque (true);
}

// The filled length in pixels from the bar's left edge, or -1 when nothing is to be drawn (at or
// below -60, or a bar without width). With a bar 416 wide, -30 gives 208. Above 0 dBFS it may run
// past the bar by cornerSize at most, which pushes the rounded end out of sight.
float BareMeterWindow::Meter::endOf (float db) const
{
    const auto w = (db - bottomDb) * static_cast<float> (bar.getWidth()) / -bottomDb;
    return db >= bottomDb && w > 0.0f ? juce::jmin (w, static_cast<float> (bar.getWidth()) + cornerSize) : -1.0f;
}

void BareMeterWindow::Meter::setLevel (float db)
{
    // Both ends are taken before the level is overwritten, as the old one tells what is on screen
    // now.
    const auto a = endOf (level), b = endOf (db);
    level = db;

    // Also true when both readings lie below the scale, or both beyond the upper limit.
    if (a == b)
        return;

    const auto low = juce::jmax (0.0f, juce::jmin (a, b));
    // The span starts cornerSize before the shorter end, because its rounded corners curve back
    // that far and must be redrawn as well. Going from 208 to 215.5 with the bar at x = 18
    // repaints 220 to 235.
    const auto left = bar.getX() + static_cast<int> (std::floor (low - cornerSize)) - 1;
    const auto right = bar.getX() + static_cast<int> (std::ceil (juce::jmax (a, b))) + 1;
    auto area = juce::Rectangle<int>::leftTopRightBottom (left, bar.getY(), right, bar.getBottom()).getIntersection (bar);

    // The block left of the bar is either filled or empty, so it needs a repaint only when the
    // level enters or leaves the scale.
    if ((a < 0.0f) != (b < 0.0f))
        area = area.getUnion ({ 3, bar.getY(), bar.getX() - 3, bar.getHeight() });

    repaint (area);
}

void BareMeterWindow::Meter::resized()
{
    // A meter of 452 x 20 gets a bar of 416 x 12; jmax keeps a tiny component from a negative
    // size.
    bar = { 18, 4, juce::jmax (0, getWidth() - 36), juce::jmax (0, getHeight() - 8) };
}

void BareMeterWindow::Meter::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (0, 1, width, height - 2, 1);

    {
        // The clip set for the bar must end with this block, or the scale marks outside the bar
        // would be cut off.
        juce::Graphics::ScopedSaveState state (g);
        juce::ColourGradient gradient (juce::Colours::orange, 0.0f, 1.0f, juce::Colours::orange, 0.0f, static_cast<float> (height - 2), false);
        gradient.addColour (0.5, juce::Colours::yellow);
        g.setGradientFill (gradient);

        if (const auto w = endOf (level); w > 0.0f)
        {
            g.fillRect (3, bar.getY(), bar.getX() - 3, bar.getHeight());
            g.reduceClipRegion (bar);
            // Starts cornerSize left of the bar so that the clip cuts off the left corners, and
            // the fill joins the block beside it with a straight edge.
            g.fillRoundedRectangle (static_cast<float> (bar.getX()) - cornerSize, static_cast<float> (bar.getY()),
                                    w + cornerSize, static_cast<float> (bar.getHeight()), cornerSize);
        }
    }

    // The scale marks, laid out only where the repaint reaches.
    g.setColour (juce::Colours::white);
    const auto clip = g.getClipBounds().toFloat();

    for (int db = -60; db <= 0; db += 10)
    {
        // Uses the same scale as endOf: in a bar 416 wide at x = 18, the mark for -30 is centred
        // at 226.
        const auto position = static_cast<float> (bar.getX()) + static_cast<float> (db + 60) * static_cast<float> (bar.getWidth()) / 60.0f;
        const juce::Rectangle<float> area (position - 50.0f, static_cast<float> (height) * 0.1f - 2.0f, 100.0f, static_cast<float> (height) * 0.9f);

        if (area.intersects (clip))
            g.drawText (juce::String (db), area, juce::Justification::centred, true);
    }
}
