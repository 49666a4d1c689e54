// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/models/TDMConfiguration.h"
#include "ui/modules/TimingDiagram.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    The "TDM" tab: the TDM module's frame format (clock direction, frame and word
    size, clock polarity, data shifts, half-bit delays, FSYNC position and width,
    logic level), the timing diagram of that frame and the module's firmware version.

    Every control is bound to the settings tree of the session's TDMConfiguration;
    editing one changes only that tree. The module is written by the "Update TDM
    settings" command, which the "Update" button runs; the button pulses as long as
    the settings differ from the registers the module last reported.

    Message thread only.
*/
class TDMComponent : public juce::Component
    , public juce::ValueTree::Listener
    , public TDMConfiguration::RegisterListener
{
public:
    /** A slider that shows its value as "Bit n" and takes "Bit n" or n typed. */
    class BitPositionSlider : public juce::Slider
    {
    public:
        BitPositionSlider() = default;
        juce::String getTextFromValue (double value) override;
        double getValueFromText (const juce::String& text) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitPositionSlider)
    };

    /** A slider that shows its value as "n bit" or "n bits". */
    class BitCountSlider : public juce::Slider
    {
    public:
        BitCountSlider() = default;
        juce::String getTextFromValue (double value) override;
        double getValueFromText (const juce::String& text) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCountSlider)
    };

    /** A text button that alternates between its normal and a highlighted colour
        every 750 ms while pulsing. A disabled button shows dimmed colours and does
        not pulse. */
    class PulsingTextButton : public juce::TextButton
        , private juce::Timer
    {
    public:
        explicit PulsingTextButton (const juce::String& buttonText);
        ~PulsingTextButton() override;

        /** Starts pulsing, highlighted first; a disabled button does nothing. */
        void startPulsing();

        /** Stops and shows the normal colours. */
        void stopPulsing();

        /** The dimmed colours when disabled, else the highlighted or the normal ones. */
        void updateColours (bool highlighted);

        bool isPulsing() const { return isTimerRunning(); }

        static constexpr int pulsePeriodMs = 750;
        static constexpr juce::uint32 highlightColour = 0xff6eecfc;
        static constexpr juce::uint32 highlightTextColour = 0xff000000;
        static constexpr juce::uint32 textColour = 0xffffffff;

        int pulsePhase = 0;

    protected:
        void enablementChanged() override;
        void clicked() override;

    private:
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulsingTextButton)
    };

    //==============================================================================
    /** Builds the page for the session's TDM model. "Update" runs "Update TDM settings"
        through the command manager (the Commander's in the program); without one it
        stays disabled. */
    explicit TDMComponent (Controller& controller, juce::ApplicationCommandManager* commandManager = nullptr);

    /** Stops listening to the tree and the model. */
    ~TDMComponent() override;

    /** Black, with the signal names left of the diagram's rows. */
    void paint (juce::Graphics& g) override;

    void resized() override;

    /** Shows the module's firmware version and whether the settings differ from the
        registers. */
    void tdmRegistersChanged() override;

    /** Follows the settings: which direction-dependent controls show, the word sizes
        a frame allows, the FSYNC ranges, the "Update" pulse and the diagram. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;

    /** "24 bits/word" only at 256 bits per frame; "32 bits/word" always. */
    void updateBitsPerWordChoices();

    /** 1 to half the frame size. */
    void updateFsyncWidthRange();

    /** 0 to the frame's last bit. */
    void updateFsyncPositionRange();

    /** The diagram shows one frame, whatever its size. */
    void updateDiagramWidth();

    /** Pulses "Update" while the encoded settings differ from the cached registers. */
    void updateWriteButton();

    /** The diagram in the viewport. */
    TimingDiagram& getDiagram() const;

    //==============================================================================
    Controller& controller;
    const juce::StringArray signalNames { "SCLK", "FSYNC", "OUT", "IN" };
    juce::Viewport viewport;

    juce::ComboBox clockBox;
    juce::ComboBox frameBox;
    juce::ComboBox wordBox;
    juce::ToggleButton invertSclkToggle { "Invert SCLK" };
    juce::ToggleButton advanceOutputToggle { "Advance output" };
    juce::ComboBox outputShiftBox;
    juce::ToggleButton delayInputToggle { "Delay input" };
    juce::ComboBox inputShiftBox;
    juce::ToggleButton delayFsyncToggle { "Delay FSYNC by 1/2 bit" };
    juce::ToggleButton delayFsyncAndInputToggle { "Delay FSYNC and INPUT by 1/2 bit" };
    juce::ToggleButton firstOutBitToggle { "Always set first OUT bit" };
    juce::Label positionLabel { {}, "FSYNC position" };
    BitPositionSlider positionSlider;
    juce::Label widthLabel { {}, "FSYNC width" };
    BitCountSlider widthSlider;
    PulsingTextButton updateButton { "Update" };

    juce::Label firmwareLine;
    juce::PropertyPanel propertyPanel;

    static constexpr int clockSourceId = 100;
    static constexpr int clockSinkId = 101;

private:
    TDMConfiguration& getConfiguration() const;
    juce::ValueTree getControl() const;
    juce::ValueTree getFsync() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TDMComponent)
};
