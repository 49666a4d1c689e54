// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/session/MeterUnit.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A channel strip's level bar with its scale, and the text of the strip's readout.

    The meter poll hands it the raw peak and mean-square readings as the unit
    delivers them; the meter converts the reading of the current mode into the
    group's meter unit and derives the scale range, the marks and the readout's
    decimals from the unit, the mode and the group's full scale and maximum.
*/
class MeterComponent : public juce::Component
{
public:
    //==============================================================================
    /** A scale mark: its text, its value in the current unit and its distance in
        pixels from the bar's left edge. */
    struct Tick
    {
        juce::String label;
        float value = 0.0f;
        float position = 0.0f;
    };

    /** Turns a raw reading into a value of a meter unit. */
    struct Adapter
    {
        virtual ~Adapter() = default;

        /** Normalises the last raw reading (full scale = 1) and converts it. */
        virtual void update (int unit) = 0;

        /** The normalised reading in the unit; any other unit gives the last value. */
        virtual float convert (int unit, float normalised) const;

        float scale = 1.0f;
        float value = 0.0f;
    };

    /** Peak readings: signed 32 bits, full scale 2^31. */
    struct PeakAdapter : public Adapter
    {
        void update (int unit) override;

        juce::int32 raw = 0;
    };

    /** Mean-square readings: signed 64 bits, full scale 2^63. Reads a full-scale
        sine wave as 0 dBFS. */
    struct RMSAdapter : public Adapter
    {
        void update (int unit) override;
        float convert (int unit, float normalised) const override;

        juce::int64 raw = 0;
    };

    //==============================================================================
    /** The readout label is not owned and may be null. */
    MeterComponent (juce::Label* readout, float fullScale, float meterMaximum, int channelType, int unit);
    ~MeterComponent() override;

    /** New raw readings: converts the current mode's, sets the readout and repaints
        what changed. A meter that is not showing only keeps the reading; it shows it
        at the first reading after it is shown again. */
    void setValue (juce::int32 peak, juce::int64 meanSquare);

    /** New raw readings for a meter known not to show: what setValue() does then,
        without asking. */
    void keepReading (juce::int32 peak, juce::int64 meanSquare);

    /** Shows a reading that came while the meter or its readout was not showing, if
        it shows now (its strip scrolled into view or expanded); a meter without such a
        reading is left alone. */
    void showLastReading();

    /** The group's unit changed: rescales and redraws from the last readings. */
    void setUnit (int newUnit);

    /** Recomputes the scale range, the marks and the readout's decimals. */
    void updateRange();

    /** Chooses peak or RMS metering and redraws from the last readings. */
    void setPeakMode (bool usePeak);

    /** Shows or hides the scale marks (the strip is expanded or collapsed). */
    void setShowScale (bool shouldShow);

    //==============================================================================
    int getUnit() const noexcept { return unit; }
    int getDecimals() const noexcept { return decimals; }
    float getBottom() const noexcept { return bottom; }
    float getTop() const noexcept { return top; }
    float getValue() const noexcept { return current->value; }
    bool isPeakMode() const noexcept { return current == &peakAdapter; }
    bool isShowingScale() const noexcept { return showScale; }
    const juce::Array<Tick>& getTicks() const noexcept { return ticks; }
    juce::Rectangle<int> getBarArea() const noexcept { return bar; }
    juce::int32 getLastPeak() const noexcept { return peakAdapter.raw; }
    juce::int64 getLastMeanSquare() const noexcept { return rmsAdapter.raw; }

    /** The readout text of a value: decimals as given, then a blank and the unit's name. */
    static juce::String formatReadout (float value, int decimals, int unit);

    /** A scale mark's text: the shortest general form, up to six significant digits. */
    static juce::String formatTickLabel (double value);

    //==============================================================================
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** What a change of reading from one value to another (in the current unit)
        redraws: the bar between the two ends with the rounded end, and the block left
        of the bar when the bar comes or goes. Empty when the two look the same. */
    juce::Rectangle<int> getChangedArea (float from, float to) const;

    /** Component::isShowing(), false also for a component clipped away by a parent
        (scrolled out of a viewport), with the window's minimised state asked at most
        once in minimisedStateLifetimeMs (four beats) for everything in that window. */
    static bool isShowingOnScreen (const juce::Component& component);

    /** The window paints: taken as minimised, it may just have been restored, so the
        next look asks it again. A paint proves no more: a minimised window paints too. */
    static void askAgainWhetherMinimised (const juce::ComponentPeer* peer);

    static constexpr double minimisedStateLifetimeMs = 200.0;

    /** The least room, in pixels, between a mark's label and the end mark's label. */
    static constexpr double minimumLabelGap = 4.0;

private:
    void rebuildTicks();
    juce::Rectangle<int> getBlockArea() const;

    /** The rounding of the bar's end. */
    static constexpr float cornerSize = 5.0f;

    juce::Label* readout;
    float fullScale;
    float meterMaximum;
    int channelType;
    int unit;
    int decimals = 2;
    juce::Colour outlineColour, startColour, endColour;
    float bottom = 0.0f, top = 0.0f;
    juce::Rectangle<int> bar;
    float pixelsPerUnit = 1.0f;
    bool showScale = true;
    juce::Array<Tick> ticks;
    PeakAdapter peakAdapter;
    RMSAdapter rmsAdapter;
    Adapter* current = &rmsAdapter;
    bool redrawAll = false;   // a reading arrived while the meter was not showing
    bool readoutStale = true; // the readout's text is not yet that of the current reading

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
