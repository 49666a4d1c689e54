// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The floor of the channels tab: a window of plain JUCE components, as small a
    program as draws the same thing: strips of a level bar and a readout label, the
    bars moving as the simulated unit's meters do, updated by update() as a beat
    updates the meters.
*/
class BareMeterWindow : public juce::DocumentWindow
{
public:
    BareMeterWindow (int width, int height, int numStrips = 13);
    ~BareMeterWindow() override;

    /** New levels for every strip: each bar repaints and each readout gets its text. */
    void update();

    void closeButtonPressed() override {}

private:
    struct Bar : public juce::Component
    {
        void paint (juce::Graphics& g) override;
        float proportion = 0.0f;
    };

    struct Strip : public juce::Component
    {
        Strip();
        void resized() override;

        Bar bar;
        juce::Label readout;
    };

    juce::Component content;
    juce::OwnedArray<Strip> strips;
    double startTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareMeterWindow)
};
