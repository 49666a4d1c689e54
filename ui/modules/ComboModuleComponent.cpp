// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/modules/ComboModuleComponent.h"

#include "app/Controller.h"
#include "device/codecs/ComboRegisterCodec.h"
#include "device/models/ComboModuleConfiguration.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"
#include "ui/look/SliderText.h"
#include "ui/modules/ComboModuleLabels.h"

namespace
{
using Codec = ComboRegisterCodec;

// The registers that report, in the order they are polled.
constexpr Codec::Address polledRegisters[] = { Codec::auxAddress, Codec::voltageAddress, Codec::currentAddress,
                                               Codec::pressureAddress, Codec::temperatureAddress, Codec::humidityAddress };

// Shared by the painting and the layout of the DC panel: captions end at x = 150 and the controls
// start 10 pixels further right.
constexpr int captionWidth = 150;
constexpr int titleHeight = 18;

juce::Colour getLabelTextColour()
{
    // Looked up at each call instead of being stored, so a repaint uses the skin's current value.
    return getSkinColour (ids().ComboModule, ids().LabelTextColor);
}

// Leaves the graphics context with the bold title font, so the panels call it last, after their
// captions. The title is centred in a band from y = 20 to y = 70, above the first row of controls.
void drawPanelTitle (juce::Graphics& g, const juce::Component& panel, const juce::String& title)
{
    g.setFont (g.getCurrentFont().boldened().withHeight ((float) titleHeight));
    g.drawText (title, 0, 20, panel.getWidth(), 50, juce::Justification::centred, false);
}

/** A sensor field shows "----" while all its bits are set (no reading). */
juce::String formatSensor (RegisterField field, juce::uint16 word, const juce::String& text)
{
    // The caller has already formatted the text, even for a field without a reading; this only
    // chooses which of the two strings is shown.
    return Codec::hasReading (field, word) ? text : juce::String ("----");
}
} // namespace

//==============================================================================
ComboModuleComponent::AuxBitLabel::AuxBitLabel (int numberToShow)
    : number (numberToShow)
{
}

void ComboModuleComponent::AuxBitLabel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xde555555));
    // Inset by 3 pixels on each side: the 26 pixel label gets a disc 20 pixels wide. The limits at
    // 0 keep a label that has no size yet from giving a negative one.
    g.fillEllipse (3.0f, 3.0f, (float) juce::jmax (0, getWidth() - 6), (float) juce::jmax (0, getHeight() - 6));

    g.setColour (juce::Colour (0xffffffff));
    g.drawText (juce::String (number), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
ComboModuleComponent::AuxBitToggle::AuxBitToggle (int bitIndex)
    : bit (bitIndex)
{
}

// Ignores the hover and pressed states, so the switch looks different only when its toggle state
// or enablement changes.
void ComboModuleComponent::AuxBitToggle::paintButton (juce::Graphics& g, bool, bool)
{
    // Fixed positions for a height of 70, which AuxComponent::resized() gives: the two ends lie
    // evenly about the middle at 35, and the digit takes the top 17.3 pixels. Another height would
    // need new values.
    constexpr float onY = 27.3f;
    constexpr float offY = 42.7f;
    constexpr float textHeight = 17.3f;

    const auto w = (float) getWidth();
    const auto on = getToggleState();

    // isEnabled() is false as well when a parent is disabled.
    const auto colour = isEnabled() ? getLookAndFeel().findColour (juce::Slider::trackColourId) : juce::Colour (0xff999999);

    juce::Path lever;
    lever.startNewSubPath (w / 2.0f, onY);
    lever.lineTo (w / 2.0f, offY);
    g.setColour (on ? colour : colour.darker (0.4f));
    g.strokePath (lever, juce::PathStrokeType (w * 0.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto diameter = w / 2.0f;
    g.setColour (colour);
    // The knob sits at the upper end when on. At the width of 22 its diameter is 11, so it reaches
    // up to about 21.8 and stays clear of the digit.
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre ({ w / 2.0f, on ? onY : offY }));

    g.setColour (juce::Colour (on ? 0xffffffff : 0xff999999));
    g.setFont (g.getCurrentFont().boldened());
    g.drawText (on ? "1" : "0", juce::Rectangle<float> (0.0f, 0.0f, w, textHeight), juce::Justification::centred, true);
}

//==============================================================================
ComboModuleComponent::DCPowerComponent::DCPowerComponent (ComboModuleConfiguration& model)
    : configuration (model)
{
    dc5VButton.onClick = [this]
    {
        // The tree is written before the call because setDCPower() takes no arguments. The write
        // also reaches the page's tree listener, which sets the button without notification, so
        // the click does not repeat.
        configuration.comboTree.setProperty (ids().DC5V_POWER_ENABLED, dc5VButton.getToggleState(), nullptr);
        configuration.userMessage = configuration.setDCPower();
    };

    variableDCButton.onClick = [this]
    { configuration.setVariableDCPowerEnabled (variableDCButton.getToggleState()); };

    // The step of 1 makes the value whole millivolts, so the cast to int in the handler drops no
    // fraction that the slider shows.
    targetSlider.setRange (ComboModuleConfiguration::minTargetMillivolts, ComboModuleConfiguration::maxTargetMillivolts, 1.0);
    targetSlider.setTextValueSuffix (" mV");
    // Typing "1500 mV" gives 1500, since parsing stops at the first character that is not part of
    // a number; typing "abc" leaves the target as it was.
    SliderText::keepValueWithoutNumber (targetSlider);
    targetSlider.onValueChange = [this]
    {
        configuration.comboTree.setProperty (ids().TARGET_MILLIVOLTS, (int) targetSlider.getValue(), nullptr);
        configuration.userMessage = configuration.setDCPower();
    };

    // Item ids start at 1 because a ComboBox uses 0 for no selection. Range i therefore has id i +
    // 1 but item index i; the handler below converts from the id, and the tree listener selects by
    // index.
    for (int i = 0; i < ComboModuleConfiguration::numRanges; ++i)
        rangeBox.addItem (configuration.ranges[(size_t) i].label, i + 1);

    rangeBox.onChange = [this]
    {
        updateThresholdSlider();

        // A new range starts at its largest threshold.
        const auto range = juce::jlimit (1, ComboModuleConfiguration::numRanges, rangeBox.getSelectedId()) - 1;
        auto& settings = configuration.comboTree;
        settings.setProperty (ids().OVER_CURRENT_THRESHOLD_AMPERES,
                              ComboModuleConfiguration::maxThresholdSteps * configuration.getRange (range).amperesPerStep,
                              nullptr);
        // Stored after the threshold: the listener answers this change with
        // updateThresholdSlider(), which then finds the new range's threshold already in the tree.
        settings.setProperty (ids().DC_CURRENT_RANGE, range, nullptr);
        configuration.writeOverCurrentThreshold();
    };

    SliderText::keepValueWithoutNumber (thresholdSlider);
    // The slider works in display units and the model in amperes. With a display factor of 1000,
    // for instance, 250 on the slider is passed on as 0.25 A.
    thresholdSlider.onValueChange = [this]
    { configuration.setOverCurrentThreshold (thresholdSlider.getValue() / configuration.getCurrentRange().displayFactor); };

    overCurrentButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffff0000));
    overCurrentButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff000000));
    overCurrentButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));

    // Writing the threshold again also clears the module's latched over-current.
    overCurrentButton.onClick = [this]
    {
        auto& settings = configuration.comboTree;
        // Clearing the flag hides this button through the tree listener. The threshold is then
        // read from the tree in amperes, not from the slider, whose value is rounded to its step.
        settings.setProperty (ids().OverCurrentDetected, false, nullptr);
        configuration.setOverCurrentThreshold ((double) settings.getProperty (ids().OVER_CURRENT_THRESHOLD_AMPERES));
    };

    for (auto* control : std::initializer_list<juce::Component*> { &dc5VButton, &variableDCButton, &targetSlider, &measuredVoltage,
                                                                   &measuredCurrent, &rangeBox, &thresholdSlider })
        addAndMakeVisible (control);

    // Added without being made visible; it appears when OverCurrentDetected becomes true in the
    // tree.
    addChildComponent (overCurrentButton);
    // The framework calls this when the look changes, not at construction, so the labels need this
    // first call to get their style.
    lookAndFeelChanged();
}

void ComboModuleComponent::DCPowerComponent::paint (juce::Graphics& g)
{
    g.setColour (getLabelTextColour());

    const std::pair<const char*, const juce::Component*> captions[] = {
        { "DC 5V power", &dc5VButton },
        { "Variable DC power", &variableDCButton },
        { "Target voltage", &targetSlider },
        { "Measured voltage", &measuredVoltage },
        { "Measured current", &measuredCurrent },
        { "Current range", &rangeBox },
        { "Overcurrent threshold", &thresholdSlider },
    };

    // Captions take their y from the controls, so moving a row in resized() moves its caption too.
    // Right alignment ends them at x = 150.
    for (const auto& [caption, control] : captions)
        g.drawText (caption, 0, control->getY(), captionWidth, 30, juce::Justification::centredRight, false);

    drawPanelTitle (g, *this, "DC Power Supply");
}

void ComboModuleComponent::DCPowerComponent::resized()
{
    constexpr int x = captionWidth + 10;

    dc5VButton.setBounds (x, 80, 100, 30);
    variableDCButton.setBounds (x, 115, 100, 30);

    // From here on each row sits a small gap below the one before.
    const std::tuple<juce::Component*, int, int, int> rows[] = {
        { &targetSlider, 300, 30, 5 },
        { &measuredVoltage, 80, 26, 7 },
        { &measuredCurrent, 80, 26, 9 },
        { &rangeBox, 100, 26, 9 },
        { &thresholdSlider, 300, 30, 5 },
        { &overCurrentButton, 60, 26, 3 },
    };

    // Starts from the bottom of the fixed rows, 145. The target slider then spans 150 to 180, the
    // voltage 187 to 213, the current 222 to 248, the range box 257 to 283, the threshold 288 to
    // 318 and the over-current button 321 to 347.
    auto y = variableDCButton.getBottom();

    for (const auto& [control, width, height, gap] : rows)
    {
        control->setBounds (x, y + gap, width, height);
        y = control->getBottom();
    }
}

void ComboModuleComponent::DCPowerComponent::lookAndFeelChanged()
{
    styleComboModuleLabel (measuredVoltage, juce::Justification::centredRight);
    styleComboModuleLabel (measuredCurrent, juce::Justification::centredRight);
}

void ComboModuleComponent::DCPowerComponent::updateThresholdSlider()
{
    const auto& range = configuration.getCurrentRange();
    const auto amperes = (double) configuration.comboTree.getProperty (ids().OVER_CURRENT_THRESHOLD_AMPERES);

    // The limits are set before the value, because a slider limits a value to the range it has at
    // that moment. The upper end is the largest threshold in amperes, converted to the unit shown.
    thresholdSlider.setRange (0.0, ComboModuleConfiguration::maxThresholdSteps * range.amperesPerStep * range.displayFactor, 1.0);
    thresholdSlider.setTextValueSuffix (" " + range.unit);

    // Without notification: showing the threshold must not write it back to the unit
    // (rounded to the slider's step, and clearing a latched over-current). A range the
    // user chooses is written by the range box's handler.
    thresholdSlider.setValue (amperes * range.displayFactor, juce::dontSendNotification);
    thresholdSlider.repaint();
}

//==============================================================================
juce::TextEditor* ComboModuleComponent::AuxComponent::AuxOutHexEditor::createEditorComponent()
{
    auto* textEditor = juce::Label::createEditorComponent();
    // At most two hex digits keep the typed value within 0 to FF, one byte. The label owns the
    // returned editor.
    textEditor->setInputRestrictions (2, "0123456789ABCDEFabcdef");
    return textEditor;
}

//==============================================================================
ComboModuleComponent::AuxComponent::AuxComponent (ComboModuleConfiguration& model)
    : configuration (model)
{
    const auto inputs = configuration.registers[Codec::auxAddress];

    for (int i = 0; i < numBits; ++i)
    {
        // Added in bit order, so the array index equals the bit index, which resized() relies on.
        // The labels count from 1: bit 0 is shown as 1.
        addAndMakeVisible (bitLabels.add (new AuxBitLabel (i + 1)));

        auto* input = inputToggles.add (new AuxBitToggle (i));
        // For example, inputs of 0x05 switch on bits 0 and 2.
        input->setToggleState (((inputs >> i) & 1) != 0, juce::dontSendNotification);
        // Inputs are for display only. Disabling them blocks clicks and also makes paintButton()
        // draw them in grey.
        input->setEnabled (false);
        addAndMakeVisible (input);

        auto* output = outputToggles.add (new AuxBitToggle (i));
        output->setToggleState (configuration.getAuxOutputBit (i), juce::dontSendNotification);
        // Capturing the raw pointer works because the toggle belongs to this component and carries
        // its own bit index. The field is rebuilt from all the toggles after the write.
        output->onClick = [this, output]
        {
            configuration.setAuxOutputBit (output->bit, output->getToggleState());
            updateOutputHex();
        };
        addAndMakeVisible (output);
    }

    // Shown until the page's constructor calls updateReadings(), which replaces it with the cached
    // inputs.
    inputHex.setText ("FF", juce::dontSendNotification);
    addAndMakeVisible (inputHex);

    outputHex.setText ("FF", juce::dontSendNotification);
    outputHex.setJustificationType (juce::Justification::centred);
    // One click opens the editor, and leaving the field accepts the text instead of discarding it.
    outputHex.setEditable (true, false, false);
    outputHex.onTextChange = [this]
    { outputHexTyped(); };
    addAndMakeVisible (outputHex);

    lookAndFeelChanged();
}

void ComboModuleComponent::AuxComponent::paint (juce::Graphics& g)
{
    g.setColour (getLabelTextColour());

    // Bits run from right to left, so the last toggle is the leftmost one and the captions are
    // placed against it. Their y and height repeat those of the toggle rows in resized().
    const auto x7 = inputToggles.getLast()->getX();
    g.drawText ("AUX In", x7 - 110, 196, 100, 70, juce::Justification::centredRight, false);
    g.drawText ("AUX Out", x7 - 110, 130, 100, 70, juce::Justification::centredRight, false);

    g.setFont (g.getCurrentFont().boldened().withHeight (13.0f));

    for (const auto* field : { static_cast<const juce::Component*> (&inputHex), static_cast<const juce::Component*> (&outputHex) })
        g.drawText ("HEX", field->getBounds().translated (0, -27), juce::Justification::centred, true);

    drawPanelTitle (g, *this, "AUX Control");
}

void ComboModuleComponent::AuxComponent::resized()
{
    for (int i = 0; i < numBits; ++i)
    {
        // The label is 26 wide at 350 and the toggles 22 wide at 352, so for bit 0 all are centred
        // on x = 363. Each higher bit moves 35 pixels to the left.
        bitLabels[i]->setBounds (350 - 35 * i, 89, 26, 26);
        outputToggles[i]->setBounds (352 - 35 * i, 130, 22, 70);
        inputToggles[i]->setBounds (352 - 35 * i, 196, 22, 70);
    }

    // Each byte field sits beside its bit-0 toggle, centred on it.
    auto besideBitZero = [] (const juce::Component& toggle)
    {
        constexpr int size = 30;
        // For the input toggle of bit 0, at (352, 196) and 22 x 70 in size, this gives x = 352 - 4
        // + 40 = 388 and y = 196 + 20 = 216.
        return juce::Rectangle<int> (toggle.getX() + (toggle.getWidth() - size) / 2 + 40,
                                     toggle.getY() + (toggle.getHeight() - size) / 2, size, size);
    };

    inputHex.setBounds (besideBitZero (*inputToggles[0]));
    outputHex.setBounds (besideBitZero (*outputToggles[0]));
}

void ComboModuleComponent::AuxComponent::lookAndFeelChanged()
{
    styleComboModuleLabel (inputHex, juce::Justification::centred);

    auto& laf = getLookAndFeel();
    // The output field takes the text editor's colours to show that it can be edited, while the
    // input field keeps the read-only label style.
    outputHex.setColour (juce::Label::backgroundColourId, laf.findColour (juce::TextEditor::backgroundColourId));
    outputHex.setColour (juce::Label::outlineColourId, laf.findColour (juce::TextEditor::outlineColourId));
}

void ComboModuleComponent::AuxComponent::updateOutputHex()
{
    // Built from the toggles, so these must be up to date before the call. Bits 0 and 4 give 0x11.
    // The text is set without notification, or it would count as typed and be written out again.
    int byte = 0;

    for (auto* toggle : outputToggles)
        if (toggle->getToggleState())
            byte |= 1 << toggle->bit;

    outputHex.setText (formatHexByte (byte), juce::dontSendNotification);
}

void ComboModuleComponent::AuxComponent::outputHexTyped()
{
    // Text without a hex digit reads as 0 and switches all outputs off. Writing the text back
    // gives it the standard form.
    const auto value = outputHex.getText().getHexValue32();
    outputHex.setText (formatHexByte (value), juce::dontSendNotification);

    // One write per bit: the module takes the byte as the last write leaves it.
    for (auto* toggle : outputToggles)
    {
        // Taken from the local value, not from the field or the toggles: a change of AUX_OUTPUT in
        // the tree makes the page refresh those from the model, possibly midway through this loop.
        const auto on = ((value >> toggle->bit) & 1) != 0;
        toggle->setToggleState (on, juce::dontSendNotification);
        configuration.setAuxOutputBit (toggle->bit, on);
    }
}

//==============================================================================
ComboModuleComponent::PTHComponent::PTHComponent()
{
    for (auto* label : { &pressure, &temperature, &humidity })
        addAndMakeVisible (label);

    // The panel overlaps the foot of the DC panel (the "OVER" button): only its
    // readings take clicks.
    setInterceptsMouseClicks (false, true);

    lookAndFeelChanged();
}

void ComboModuleComponent::PTHComponent::paint (juce::Graphics& g)
{
    g.setColour (getLabelTextColour());

    const std::pair<const char*, const juce::Label*> captions[] = {
        { "Pressure", &pressure },
        { "Temperature", &temperature },
        { "Humidity", &humidity },
    };

    // Placed from the reading's own bounds: a label at x = 160 gets a caption from 30 to 150,
    // which leaves a gap of 10.
    for (const auto& [caption, label] : captions)
        g.drawText (caption, label->getX() - 130, label->getY(), 120, label->getHeight(), juce::Justification::centredRight, false);

    drawPanelTitle (g, *this, "PTH");
}

void ComboModuleComponent::PTHComponent::resized()
{
    pressure.setBounds (160, 80, 70, 26);
    temperature.setBounds (160, 111, 70, 26);
    humidity.setBounds (160, 142, 70, 26);
}

void ComboModuleComponent::PTHComponent::lookAndFeelChanged()
{
    for (auto* label : { &pressure, &temperature, &humidity })
        styleComboModuleLabel (*label, juce::Justification::centredRight);
}

//==============================================================================
ComboModuleComponent::ComboModuleComponent (Controller* controllerToUse)
    : ScopedHeartbeatListener (controllerToUse->heartbeat)
    , controller (controllerToUse)
    , configuration (controllerToUse->session.comboModuleConfiguration)
    , tree (configuration.comboTree)
    , dcPower (configuration)
    , aux (configuration)
    , registerPoll (controllerToUse->pollThread)
{
    addAndMakeVisible (dcPower);
    addAndMakeVisible (aux);
    // Added last, so it lies in front of the DC panel where the two overlap.
    addAndMakeVisible (pth);

    // Called by hand because the loop below visits only properties that exist in the tree. This
    // one call sets both the target slider and the variable supply's button, even when neither
    // property has been stored.
    valueTreePropertyChanged (tree, ids().TARGET_MILLIVOLTS);
    updateReadings();
    tree.addListener (this);

    // Replays the stored properties as if they had just changed, so the first display and later
    // updates share one path. The handler must not add or remove properties, since the loop goes
    // by index.
    for (int i = 0; i < tree.getNumProperties(); ++i)
        valueTreePropertyChanged (tree, tree.getPropertyName (i));
}

ComboModuleComponent::~ComboModuleComponent() = default;

juce::Rectangle<int> ComboModuleComponent::getModuleInfoArea() const
{
    // Covers the two lines that paint() draws: the first starts at height - 70, and the second
    // ends at height - 16. The width runs from 580 to 790, so both lines must stay within it to be
    // refreshed by updateReadings().
    return { 580, getHeight() - 70, 210, 54 };
}

void ComboModuleComponent::paint (juce::Graphics& g)
{
    // Painting uses the cached registers and never waits for the unit.
    const auto& registers = configuration.registers;
    const auto serial = Codec::serialNumber (registers[Codec::serialHighAddress], registers[Codec::serialLowAddress]);
    const auto h = getHeight();

    // Eight digits can be wider than their field in some fonts: squeeze them rather
    // than cut the last ones off.
    auto drawValue = [&g] (const juce::String& text, int y)
    { g.drawFittedText (text, 730, y, 60, 24, juce::Justification::centredRight, 1, 0.7f); };

    g.setColour (getLabelTextColour());
    g.drawText ("Module firmware", 580, h - 70, 150, 24, juce::Justification::centredLeft, false);
    drawValue (juce::String::toHexString (registers[Codec::firmwareAddress]).toUpperCase(), h - 70);
    g.drawText ("Module serial number", 580, h - 40, 150, 24, juce::Justification::centredLeft, false);
    // Padding keeps leading zeros: a serial of 0x1A2B is drawn as 00001A2B.
    drawValue (juce::String::toHexString (serial).toUpperCase().paddedLeft ('0', 8), h - 40);
}

void ComboModuleComponent::resized()
{
    const auto panelWidth = getWidth() / 2;

    dcPower.setBounds (0, 0, panelWidth, 370);
    aux.setBounds (panelWidth, 0, panelWidth, 500);
    // Starts at 329, above the DC panel's lower edge at 370, and so overlaps its last row, the
    // over-current button at 321 to 347.
    pth.setBounds (0, 329, panelWidth, 320);
}

// Carries changes from the model to the controls, whoever made them. Toggles, sliders and the
// range box are set without notification; otherwise showing a value would run the control's
// handler and write it to the unit again.
void ComboModuleComponent::valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property)
{
    const auto& id = ids();

    if (property == id.DC5V_POWER_ENABLED)
    {
        dcPower.dc5VButton.setToggleState ((bool) tree.getProperty (id.DC5V_POWER_ENABLED), juce::dontSendNotification);
    }
    else if (property == id.VARIABLE_DC_POWER_ENABLED || property == id.TARGET_MILLIVOLTS)
    {
        dcPower.variableDCButton.setToggleState ((bool) tree.getProperty (id.VARIABLE_DC_POWER_ENABLED), juce::dontSendNotification);
        dcPower.targetSlider.setValue ((int) tree.getProperty (id.TARGET_MILLIVOLTS), juce::dontSendNotification);
    }
    else if (property == id.AUX_OUTPUT)
    {
        for (auto* toggle : aux.outputToggles)
            toggle->setToggleState (configuration.getAuxOutputBit (toggle->bit), juce::dontSendNotification);

        // Comes after the loop because the hex text is computed from the toggles.
        aux.updateOutputHex();
    }
    else if (property == id.DC_CURRENT_RANGE)
    {
        // The module needs a moment in a new range before its current reads true.
        pollingInterval = rangeChangeIntervalMs;
        // The stored range counts from 0, like the item index; the item's id would be one higher.
        dcPower.rangeBox.setSelectedItemIndex ((int) changedNode.getProperty (id.DC_CURRENT_RANGE), juce::dontSendNotification);
        // Needed after a range change because the slider's limits, unit and scale all depend on
        // the range, even if the threshold in amperes stays the same.
        dcPower.updateThresholdSlider();
    }
    else if (property == id.OVER_CURRENT_THRESHOLD_AMPERES)
    {
        const auto amperes = (double) changedNode.getProperty (id.OVER_CURRENT_THRESHOLD_AMPERES);
        // Converts amperes to the unit shown. The slider's limits are not touched here; they
        // change with the range.
        dcPower.thresholdSlider.setValue (amperes * configuration.getCurrentRange().displayFactor, juce::dontSendNotification);
    }
    else if (property == id.OverCurrentDetected)
    {
        dcPower.overCurrentButton.setVisible ((bool) changedNode.getProperty (id.OverCurrentDetected));
    }
}

// Starts at most one poll per call and returns true when it has posted one. The first function
// given to post() fills the shared reading and touches neither the page nor the cache; the second
// one copies the result into the cache and updates the controls.
bool ComboModuleComponent::heartbeat (const juce::RelativeTime& sinceLastAction)
{
    // The busy test keeps polls from piling up when a unit takes longer to answer than the
    // interval.
    if (sinceLastAction.inMilliseconds() < pollingInterval || registerPoll.isBusy())
    {
        pollingInterval = pollingIntervalMs;
        return false;
    }

    // Another unit became current and the session is still reading it (for a while, on
    // a slow unit): its readings are not this page's, and an over-current would write
    // this page's settings into it. The page is rebuilt once the read is announced.
    if (! controller->session.hasReadCurrentUnit())
        return false;

    // May be null. The poll is then still posted, reads nothing, marks no register as read, and
    // the page shows the cached values again.
    auto unit = controller->interfaces.getCurrentDevice();

    // A unit that stopped answering is tried once a second; the page shows its cache.
    if (unit != nullptr && ! unit->mayPoll())
        return false;

    // The reads start from the cache, so that the log and a failed read show what it held.
    struct Reading
    {
        std::array<juce::uint16, ComboModuleConfiguration::numRegisters> registers {};
        // Marks which registers were really read, since the array itself cannot tell a fresh value
        // from the cached one it started with.
        std::array<bool, ComboModuleConfiguration::numRegisters> read {};
    };

    // Shared by both functions because they run after heartbeat() has returned, when its locals
    // are gone.
    auto reading = std::make_shared<Reading>();
    reading->registers = configuration.registers;

    registerPoll.post ([unit, reading]
                       {
                           if (unit == nullptr)
                               return;

                           const auto module = unit->getServedModuleNumber (TyxXUInterface::ServedModule::combo);

                           // A failed read keeps the rest.
                           for (auto address : polledRegisters)
                           {
                               // The call returns a text that is empty on success. If the current
                               // register fails, AUX and voltage are still taken over, while
                               // current, pressure, temperature and humidity keep their cached
                               // values.
                               if (unit->readModuleRegister (module, (juce::uint8) address, reading->registers[(size_t) address],
                                                             TyxXUInterface::RequestKind::poll)
                                       .isNotEmpty())
                                   break;

                               reading->read[(size_t) address] = true;
                           } },
                       [this, reading]
                       {
                           // Copies just the registers that were read. Copying the whole array
                           // would undo changes made to other cached registers while the poll was
                           // running.
                           for (size_t address = 0; address < reading->read.size(); ++address)
                               if (reading->read[address])
                                   configuration.registers[address] = reading->registers[address];

                           if (Codec::isOverCurrent (configuration.registers[Codec::currentAddress]))
                           {
                               // Switches the supply off before the flag is set. The flag then
                               // shows the button through the tree listener, and setting it again
                               // while it is already true notifies nobody.
                               configuration.setVariableDCPowerEnabled (false);
                               tree.setProperty (ids().OverCurrentDetected, true, nullptr);
                           }

                           // Runs after failed reads as well, which leaves the last known values
                           // on display.
                           updateReadings();
                       });

    pollingInterval = pollingIntervalMs;
    return true;
}

void ComboModuleComponent::updateReadings()
{
    const auto& registers = configuration.registers;
    // Takes the input bits out of the register word, so the toggles and the hex text below are
    // based on the same value.
    const auto inputs = Codec::auxInputs.get (registers[Codec::auxAddress]);

    for (auto* toggle : aux.inputToggles)
    {
        toggle->setToggleState (((inputs >> toggle->bit) & 1) != 0, juce::dontSendNotification);
        toggle->repaint();
    }

    aux.inputHex.setText (formatHexByte (inputs), juce::dontSendNotification);

    dcPower.measuredVoltage.setText (juce::String (Codec::measuredMillivolts.get (registers[Codec::voltageAddress])) + " mV", juce::dontSendNotification);

    const auto& range = configuration.getCurrentRange();
    // The register counts steps whose size depends on the range: with steps of 0.001 A and a
    // display factor of 1000, 200 steps are 0.2 A and show as 200.
    const auto amperes = Codec::currentSteps.get (registers[Codec::currentAddress]) * range.amperesPerStep;
    const auto& id = ids();
    dcPower.measuredCurrent.setText (juce::String (juce::roundToInt (amperes * range.displayFactor)) + " " + range.unit,
                                     juce::dontSendNotification);
    // Compared in amperes, before the conversion for display. The colour is set at each update, so
    // it returns to normal once the current is back at full scale or below.
    dcPower.measuredCurrent.setColour (juce::Label::textColourId,
                                       getSkinColour (id.ComboModule, amperes > range.fullScale ? id.WarningColor : id.LabelTextColor));

    const auto pressure = registers[Codec::pressureAddress];
    const auto temperature = registers[Codec::temperatureAddress];
    const auto humidity = registers[Codec::humidityAddress];
    const auto degrees = juce::String::fromUTF8 (u8" °C");

    pth.pressure.setText (formatSensor (Codec::pressureHectopascal, pressure,
                                        juce::String (Codec::pressureHectopascal.get (pressure)) + " hPa"),
                          juce::dontSendNotification);
    // The register counts in steps, so the value is multiplied by the degrees per step and shown
    // with one decimal.
    pth.temperature.setText (formatSensor (Codec::temperatureSteps, temperature,
                                           juce::String (Codec::temperatureSteps.get (temperature) * Codec::degreesPerTemperatureStep, 1) + degrees),
                             juce::dontSendNotification);
    pth.humidity.setText (formatSensor (Codec::humidityPercent, humidity, juce::String (Codec::humidityPercent.get (humidity)) + " %"),
                          juce::dontSendNotification);

    // The firmware and serial lines come from the cache too, which a session read refills.
    repaint (getModuleInfoArea());
}
