// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The floor of the channels tab: a window of plain JUCE components, as lean a
    program as draws the same thing at the program's geometry: 14 strips in two
    columns, each a readout of 140 x 34 above a meter of 452 x 20 with its scale
    marks, the bars moving as the simulated unit's meters do. It keeps the discipline
    a lean program would: opaque meters, a reading repaints only the span of the bar
    that changed, a readout's text is set only when it changed.
*/
class BareMeterWindow : public juce::DocumentWindow
{
public:
    BareMeterWindow (int width, int height, int numStrips = 14);
    ~BareMeterWindow() override;

    /** New levels for every strip, as one beat brings them. */
    void update();

    void closeButtonPressed() override {}

private:
    struct Meter : public juce::Component
    {
        Meter();

        /** The level in dBFS: repaints what changed. */
        void setLevel (float db);

        void paint (juce::Graphics& g) override;
        void resized() override;

        float endOf (float db) const;

        float level = -200.0f;
        juce::Rectangle<int> bar;
    };

    struct Strip : public juce::Component
    {
        Strip();
        void paint (juce::Graphics& g) override;
        void resized() override;

        Meter meter;
        juce::Label readout;
    };

    juce::Component content;
    juce::OwnedArray<Strip> strips;
    double startTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareMeterWindow)
};
