// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ScopedHeartbeatListener.h"
#include "device/PollThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;
class ComboModuleConfiguration;

//==============================================================================
/**
    The "Tyx-C" tab: operates the combination module through the session's
    ComboModuleConfiguration.

    Three panels: the DC supplies with the over-current guard, the eight auxiliary
    outputs and inputs, and the pressure, temperature and humidity readings. Every
    control writes through the model's setters at once; the page holds no register
    state of its own. It follows the model's tree, and on the heartbeat (at most every
    100 ms) reads the module's reporting registers into the model's cache and shows
    them; an over-current turns the variable supply off and shows "OVER" until the
    user clicks it.

    Message thread only.
*/
class ComboModuleComponent : public juce::Component
    , public juce::ValueTree::Listener
    , public ScopedHeartbeatListener
{
public:
    //==============================================================================
    /** The number 1 to 8 of an auxiliary bit, on a grey disc. */
    class AuxBitLabel : public juce::Component
    {
    public:
        explicit AuxBitLabel (int numberToShow);

        void paint (juce::Graphics& g) override;

        const int number;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuxBitLabel)
    };

    /** One auxiliary bit drawn as a small lever, "1" above it when on, "0" when off. */
    class AuxBitToggle : public juce::ToggleButton
    {
    public:
        explicit AuxBitToggle (int bitIndex);

        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        const int bit;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuxBitToggle)
    };

    //==============================================================================
    /** The 5 V supply, the variable supply with its target voltage, the measured
        voltage and current, the current range and the over-current threshold. */
    class DCPowerComponent : public juce::Component
    {
    public:
        explicit DCPowerComponent (ComboModuleConfiguration& model);

        void paint (juce::Graphics& g) override;
        void resized() override;
        void lookAndFeelChanged() override;

        /** Scales the threshold slider to the current range and shows the stored
            threshold in it; nothing is written to the unit. */
        void updateThresholdSlider();

        ComboModuleConfiguration& configuration;
        juce::ToggleButton dc5VButton { "Enabled" };
        juce::ToggleButton variableDCButton { "Enabled" };
        juce::Slider targetSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
        juce::Label measuredVoltage;
        juce::Label measuredCurrent;
        juce::ComboBox rangeBox;
        juce::Slider thresholdSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
        juce::TextButton overCurrentButton { "OVER", "Overcurrent Detected" };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DCPowerComponent)
    };

    //==============================================================================
    /** The eight auxiliary inputs shown and the eight outputs set, each also as a
        hexadecimal byte; the output byte can be typed. */
    class AuxComponent : public juce::Component
    {
    public:
        /** The output byte field: edited on a single click, at most two hex digits. */
        class AuxOutHexEditor : public juce::Label
        {
        public:
            AuxOutHexEditor() = default;

            juce::TextEditor* createEditorComponent() override;

        private:
            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuxOutHexEditor)
        };

        explicit AuxComponent (ComboModuleConfiguration& model);

        void paint (juce::Graphics& g) override;
        void resized() override;
        void lookAndFeelChanged() override;

        /** Shows the byte of the output toggles in the output field. */
        void updateOutputHex();

        static constexpr int numBits = 8;

        ComboModuleConfiguration& configuration;
        juce::OwnedArray<AuxBitLabel> bitLabels;
        juce::OwnedArray<AuxBitToggle> inputToggles;
        juce::OwnedArray<AuxBitToggle> outputToggles;
        juce::Label inputHex;
        AuxOutHexEditor outputHex;

    private:
        void outputHexTyped();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuxComponent)
    };

    //==============================================================================
    /** Air pressure, temperature and humidity. */
    class PTHComponent : public juce::Component
    {
    public:
        PTHComponent();

        void paint (juce::Graphics& g) override;
        void resized() override;
        void lookAndFeelChanged() override;

        juce::Label pressure;
        juce::Label temperature;
        juce::Label humidity;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PTHComponent)
    };

    //==============================================================================
    /** Joins the heartbeat and shows the model's settings and register cache. The
        Controller must outlive the page. */
    explicit ComboModuleComponent (Controller* controller);
    ~ComboModuleComponent() override;

    /** The module's firmware version and serial number from the register cache. */
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows a changed setting of the model's tree in its control. */
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property) override;

    /** Reads registers 3, 5, 7 and 10-12 once the polling interval has passed since the
        page last acted, on the poll thread; when they come back they go into the
        model's cache, and the page acts on an over-current and shows the readings. */
    bool heartbeat (const juce::RelativeTime& sinceLastAction) override;

    /** Shows the inputs and the readings of the register cache. */
    void updateReadings();

    /** The page polls at most this often; after a range change it waits 500 ms once. */
    static constexpr int pollingIntervalMs = 100;
    static constexpr int rangeChangeIntervalMs = 500;

    Controller* const controller;
    ComboModuleConfiguration& configuration;
    juce::ValueTree tree;
    int pollingInterval = pollingIntervalMs;
    DCPowerComponent dcPower;
    AuxComponent aux;
    PTHComponent pth;

private:
    juce::Rectangle<int> getModuleInfoArea() const;

    PollThread::Client registerPoll;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboModuleComponent)
};
