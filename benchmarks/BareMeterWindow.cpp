// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BareMeterWindow.h"

#include <cmath>

// Shows a plain window of meter strips, each a bar with a text readout, whose levels are computed
// from elapsed time instead of measured. The constructor builds and shows the strips once. After
// that, each update() call works out one level per strip and sets its bar and readout, so the
// caller of update() sets the pace.
BareMeterWindow::BareMeterWindow (int width, int height, int numStrips)
    : juce::DocumentWindow ("Bare meters", juce::Colours::black, juce::DocumentWindow::allButtons, true)
    , startTime (juce::Time::getMillisecondCounterHiRes() / 1000.0)
{
    setUsingNativeTitleBar (true);

    for (int i = 0; i < numStrips; ++i)
    {
        auto* strip = strips.add (new Strip());
        content.addAndMakeVisible (strip);
        strip->setBounds (10, 40 + i * 40, width - 20, 36);
    }

    content.setSize (width, height);
    setContentNonOwned (&content, true);
    setVisible (true);
}

BareMeterWindow::~BareMeterWindow()
{
    // Members are destroyed before the base class, so the base must let go of content first.
    clearContentComponent();
}

void BareMeterWindow::update()
{
    const auto t = juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime;

    for (int i = 0; i < strips.size(); ++i)
    {
        // The simulated unit's swell, shown in dBFS over -60 ... 0.
        const auto level = 0.3 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * t / 8.0 + 0.9 * i);
        // The level swings between 0.05 and 0.55, so the logarithm never sees zero. That gives
        // about -26.0 to -5.2 dB, or bar proportions of 0.57 to 0.91.
        const auto db = 20.0 * std::log10 (level);
        auto* strip = strips.getUnchecked (i);

        strip->bar.proportion = static_cast<float> (juce::jlimit (0.0, 1.0, (db + 60.0) / 60.0));
        strip->bar.repaint();
        strip->readout.setText (juce::String (db, 2) + " dBFS", juce::dontSendNotification);
    }
}

BareMeterWindow::Strip::Strip()
{
    addAndMakeVisible (bar);
    addAndMakeVisible (readout);
    readout.setJustificationType (juce::Justification::centredRight);
    readout.setColour (juce::Label::backgroundColourId, juce::Colours::black);
}

void BareMeterWindow::Strip::resized()
{
    readout.setBounds (getWidth() - 110, 0, 110, 16);
    readout.setFont (juce::Font (14.0f));
    // In a strip 380 wide the bar takes 260 and the readout starts at 270, leaving a gap of 10.
    bar.setBounds (0, 18, getWidth() - 120, 18);
}

void BareMeterWindow::Bar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    juce::ColourGradient gradient (juce::Colours::orange, 0.0f, 0.0f, juce::Colours::orange, 0.0f, static_cast<float> (getHeight()), false);
    gradient.addColour (0.5, juce::Colours::yellow);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (getLocalBounds().toFloat().withWidth (proportion * static_cast<float> (getWidth())), 5.0f);
}
