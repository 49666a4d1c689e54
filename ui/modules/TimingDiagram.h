// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TDMConfiguration;

/**
    One TDM frame as it appears on the module's four lines (SCLK, FSYNC, OUT, IN),
    drawn from the current settings of the TDM register model, with 7.25 bit periods
    shown before and after the frame. Every bit period is 30 pixels wide.

    The diagram only paints: it keeps no state and reads the settings at each paint.
    Its owner sizes it (getWidthForFrame) and repaints it when a setting changes.
    The background is not filled. Message thread only.
*/
class TimingDiagram : public juce::Component
{
public:
    /** Keeps the model; it must outlive the diagram. */
    explicit TimingDiagram (TDMConfiguration& configuration);
    ~TimingDiagram() override;

    void paint (juce::Graphics& g) override;

    /** Draws one data row into the row rectangle, its first channel moved by shift bit
        periods, and returns the first bit cell of that first channel. */
    juce::Rectangle<float> drawChannels (juce::Graphics& g, juce::Rectangle<float> row, float shift, juce::uint32 colour);

    /** 24 when "BitsPerWord" is 24, else 32 (also when it is missing). */
    static int getBitsPerWord (const TDMConfiguration& configuration);

    //==============================================================================
    static constexpr float bitWidth = 30.0f;
    static constexpr float marginBits = 7.25f; // shown before and after the frame
    static constexpr float frameStart = marginBits * bitWidth;
    static constexpr float dataCellBits = 24.0f; // a cell shows 24 bits whatever the word size
    static constexpr int height = 200;

    /** The width that shows a frame of that many bits with its margins. */
    static int getWidthForFrame (int bitsPerFrame);

    /** The top and height of the four rows, SCLK first. */
    static juce::Rectangle<float> getRow (int index, float width);

    /** The FSYNC pulses from the frame before the shown one to the last that starts
        within the width: where each rises and falls. */
    juce::Array<juce::Range<float>> getFsyncPulses() const;

    /** How many bit periods each data row is moved: the output is advanced only by a
        clock sink, the input delayed by half a bit (clock sink) or by its shift bits
        (clock source). */
    float getOutputShift() const;
    float getInputShift() const;

    /** One data cell of a row: where it starts and ends, where its slot ends and the
        channel it carries, counted from 1 within each frame. */
    struct ChannelCell
    {
        float x = 0.0f;
        float end = 0.0f;
        float slotEnd = 0.0f;
        int channel = 0;
    };

    /** The cells of a data row moved by shift bit periods, up to the width. */
    juce::Array<ChannelCell> getChannelCells (float shift) const;

    TDMConfiguration& configuration;

private:
    bool isClockSink() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimingDiagram)
};
