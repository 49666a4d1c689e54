// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/modules/TDMComponent.h"

#include "app/Controller.h"
#include "app/commands/Commander.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"
#include "ui/look/SliderText.h"
#include "ui/settings/ClockProperties.h"

namespace
{
// Pixel sizes for the layout. paint() and resized() both use signalRowHeight, so the signal names
// and the height of the viewport stay in step.
constexpr int rowHeight = 22;
constexpr int controlWidth = 250;
constexpr int signalRowHeight = 40;

// 1 gives "1 bit" and 7 gives "7 bits". The shift boxes and BitCountSlider share this wording.
juce::String bitsText (int bits)
{
    return juce::String (bits) + (bits >= 2 ? " bits" : " bit");
}

/** The property's value, or an empty value when the child is missing. */
juce::Value bindTo (juce::ValueTree node, const juce::Identifier& property)
{
    // The empty Value stands alone, so a control bound to it still works but changes nothing in
    // the session.
    return node.isValid() ? node.getPropertyAsValue (property, nullptr) : juce::Value();
}

/** A property that holds a whole number, as the session files have it: sliders hand
    their values over as doubles, which would otherwise be stored and saved as "16.0". */
class IntegerPropertySource final : public juce::Value::ValueSource
    , private juce::ValueTree::Listener
{
public:
    IntegerPropertySource (juce::ValueTree nodeToUse, const juce::Identifier& propertyToUse)
        : node (std::move (nodeToUse))
        , property (propertyToUse)
    {
        // A ValueTree keeps its listeners per object, not per underlying node. The listener
        // therefore sits on the member, and the destructor must remove it from that same member.
        node.addListener (this);
    }

    ~IntegerPropertySource() override
    {
        node.removeListener (this);
    }

    juce::var getValue() const override
    {
        return node[property];
    }

    void setValue (const juce::var& newValue) override
    {
        // A slider's 16.0 is stored as the int 16. Writing an equal int again sends no change
        // message, which ends the round trip between slider and tree. No undo manager is passed,
        // so the edit cannot be undone.
        node.setProperty (property, juce::roundToInt ((double) newValue), nullptr);
    }

private:
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& changedProperty) override
    {
        // A tree listener also hears about child nodes and other properties, so both are checked.
        // The message goes out asynchronously: controls bound to this source learn of a change
        // later than direct listeners of the tree.
        if (changedNode == node && changedProperty == property)
            sendChangeMessage (false);
    }

    juce::ValueTree node;
    const juce::Identifier property;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IntegerPropertySource)
};

/** As bindTo, for a property that keeps whole numbers whatever is written to it. */
juce::Value bindIntegerTo (juce::ValueTree node, const juce::Identifier& property)
{
    // The Value holds a counted reference to the source, so the source lives as long as some Value
    // refers to it and needs no other owner.
    return node.isValid() ? juce::Value (new IntegerPropertySource (std::move (node), property)) : juce::Value();
}

void fillShiftBox (juce::ComboBox& box)
{
    // The item ID is the number of bits itself, so the box's selected ID can be bound straight to
    // the property. The count starts at 1 because a ComboBox uses ID 0 for "nothing selected".
    for (int bits = 1; bits <= 7; ++bits)
        box.addItem (bitsText (bits), bits);
}
} // namespace

//==============================================================================
juce::String TDMComponent::BitPositionSlider::getTextFromValue (double value)
{
    return "Bit " + juce::String (static_cast<int> (value));
}

double TDMComponent::BitPositionSlider::getValueFromText (const juce::String& text)
{
    // Text that yields no number falls back to the present value, so a typing mistake leaves the
    // slider where it was.
    return SliderText::parse (text, "Bit").value_or (getValue());
}

juce::String TDMComponent::BitCountSlider::getTextFromValue (double value)
{
    return bitsText (static_cast<int> (value));
}

double TDMComponent::BitCountSlider::getValueFromText (const juce::String& text)
{
    return SliderText::parse (text).value_or (getValue());
}

//==============================================================================
TDMComponent::PulsingTextButton::PulsingTextButton (const juce::String& buttonText)
    : juce::TextButton (buttonText)
{
    updateColours (false);
}

TDMComponent::PulsingTextButton::~PulsingTextButton()
{
    stopTimer();
}

void TDMComponent::PulsingTextButton::startPulsing()
{
    // A disabled button starts no pulse. The constructor relies on this when there is no command
    // manager: updateWriteButton() may still ask for a pulse, and nothing happens.
    if (! isEnabled())
        return;

    // The highlight shows at once instead of after the first period. A call during a running pulse
    // sets the highlight again and restarts the timer's countdown.
    updateColours (true);
    startTimer (pulsePeriodMs);
}

void TDMComponent::PulsingTextButton::stopPulsing()
{
    // Harmless when no pulse is running, so updateWriteButton() can call it after any change
    // without asking first. The button ends in its plain colours whichever phase it was in.
    stopTimer();
    updateColours (false);
    repaint();
}

void TDMComponent::PulsingTextButton::updateColours (bool highlighted)
{
    const auto base = getSkinColour (ids().MainWindow, ids().ButtonBaseColor);

    // The disabled state is tested first and wins over the highlight. The colours are stored in
    // the button, not looked up when it paints, so this must run again whenever the enabled state
    // or the phase changes.
    if (! isEnabled())
    {
        setColour (juce::TextButton::buttonColourId, base.withAlpha ((juce::uint8) 0x80));
        setColour (juce::TextButton::textColourOffId, juce::Colour (textColour).withAlpha ((juce::uint8) 0x80));
    }
    else if (highlighted)
    {
        setColour (juce::TextButton::buttonColourId, juce::Colour (highlightColour));
        setColour (juce::TextButton::textColourOffId, juce::Colour (highlightTextColour));
    }
    else
    {
        setColour (juce::TextButton::buttonColourId, base);
        setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
    }
}

void TDMComponent::PulsingTextButton::enablementChanged()
{
    // The timer keeps running: a pulse under way shows again once enabled.
    updateColours (false);
    juce::TextButton::enablementChanged();
}

void TDMComponent::PulsingTextButton::clicked()
{
    // The command has been invoked already.
    stopPulsing();
}

void TDMComponent::PulsingTextButton::timerCallback()
{
    // A hidden or disabled button skips the tick but keeps its timer, so the phase stands still
    // and the pulse goes on once the button can be seen and used again.
    if (! isVisible() || ! isEnabled())
        return;

    pulsePhase = pulsePhase != 0 ? 0 : 1;
    updateColours (pulsePhase != 0);
    repaint();
}

//==============================================================================
TDMComponent::TDMComponent (Controller& controllerToUse, juce::ApplicationCommandManager* commandManager)
    : controller (controllerToUse)
{
    // Each control is filled or given its range before it is bound to the tree, and the page
    // starts listening only at the end, so setting up the controls does not call back into a
    // half-built page.
    const auto& id = ids();
    auto& model = getConfiguration();
    const auto control = getControl();
    const auto fsync = getFsync();

    // The viewport owns the diagram and deletes it. getDiagram() later fetches it from there, so
    // this must come before updateDiagramWidth().
    viewport.setViewedComponent (new TimingDiagram (model), true);
    updateDiagramWidth();
    addAndMakeVisible (viewport);

    clockBox.addItem ("Clock source", clockSourceId);
    clockBox.addItem ("Clock sink", clockSinkId);
    // This box is not bound directly because its item IDs are not the boolean the tree stores. The
    // choice is translated here, and valueTreePropertyChanged() translates it back without a
    // notification.
    clockBox.onChange = [this]
    {
        auto node = getControl();

        if (node.isValid())
            node.setProperty (ids().CLOCK_SINK, clockBox.getSelectedId() == clockSinkId, nullptr);
    };
    addAndMakeVisible (clockBox);

    // The IDs are the frame lengths themselves, which lets the box bind directly to BitsPerFrame.
    for (auto bits : { 64, 128, 256 })
        frameBox.addItem (juce::String (bits) + " bits/frame", bits);

    frameBox.getSelectedIdAsValue().referTo (bindTo (control, id.BitsPerFrame));
    addAndMakeVisible (frameBox);

    updateBitsPerWordChoices();
    // The word box is not bound either: its list is rebuilt whenever the frame length changes, and
    // a binding could carry the emptied selection into the tree.
    wordBox.onChange = [this]
    {
        auto node = getControl();
        const auto bits = wordBox.getSelectedId();

        // An emptied box chooses no word size.
        if (node.isValid() && bits != 0)
            node.setProperty (ids().BitsPerWord, bits, nullptr);
    };
    addAndMakeVisible (wordBox);

    invertSclkToggle.getToggleStateValue().referTo (bindTo (control, id.SCLK_POL));
    addAndMakeVisible (invertSclkToggle);
    advanceOutputToggle.getToggleStateValue().referTo (bindTo (control, id.OutputShiftEnabled));
    addAndMakeVisible (advanceOutputToggle);
    fillShiftBox (outputShiftBox);
    outputShiftBox.getSelectedIdAsValue().referTo (bindTo (control, id.OutputShiftBits));
    addAndMakeVisible (outputShiftBox);
    delayInputToggle.getToggleStateValue().referTo (bindTo (control, id.InputShiftEnabled));
    addAndMakeVisible (delayInputToggle);
    fillShiftBox (inputShiftBox);
    inputShiftBox.getSelectedIdAsValue().referTo (bindTo (control, id.InputShiftBits));
    addAndMakeVisible (inputShiftBox);
    delayFsyncToggle.getToggleStateValue().referTo (bindTo (control, id.OutputPhaseDelay));
    addAndMakeVisible (delayFsyncToggle);
    delayFsyncAndInputToggle.getToggleStateValue().referTo (bindTo (control, id.InputPhaseDelay));
    addAndMakeVisible (delayFsyncAndInputToggle);
    firstOutBitToggle.getToggleStateValue().referTo (bindTo (control, id.DebugOutput));
    addAndMakeVisible (firstOutBitToggle);

    positionLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (positionLabel);
    // The range must be set before the binding. A Slider clamps its value to its range and writes
    // the result back, so with the default range of 0 to 10 a stored position of 200 would become
    // 10. The same holds for the width below.
    updateFsyncPositionRange();
    positionSlider.getValueObject().referTo (bindIntegerTo (fsync, id.POSITION));
    addAndMakeVisible (positionSlider);
    widthLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (widthLabel);
    updateFsyncWidthRange();
    widthSlider.getValueObject().referTo (bindIntegerTo (fsync, id.WIDTH));
    addAndMakeVisible (widthSlider);

    // The command decides whether the button is enabled and runs on a click; the last argument
    // lets the button build its tooltip from the command.
    if (commandManager != nullptr)
        updateButton.setCommandToTrigger (commandManager, Commander::updateTDMSettingsCommand, true);
    else
        updateButton.setEnabled (false); // nothing to run

    addAndMakeVisible (updateButton);

    juce::Array<juce::PropertyComponent*> clockRows;
    addClockProperties (controller, clockRows);
    propertyPanel.addSection ("Clock", clockRows, true);

    firmwareLine.setJustificationType (juce::Justification::centred);
    firmwareLine.setColour (juce::Label::outlineColourId, juce::Colour (0xffffffff));
    firmwareLine.setColour (juce::Label::backgroundColourId, juce::Colour (0xffd3d3d3).withAlpha ((juce::uint8) 0x40));
    addAndMakeVisible (firmwareLine);

    // The two choices map to the stored values false and true, in that order: "1.8 V" is false,
    // "3.3 V" is true.
    propertyPanel.addSection ("Logic level",
                              { new juce::ChoicePropertyComponent (bindTo (control, id.LogicLevelToggle), " ",
                                                                   { "1.8 V", "3.3 V" }, { false, true }) },
                              true);
    addAndMakeVisible (propertyPanel);

    // The direction-dependent controls start right.
    auto controlNode = control;
    // No change has been reported yet, so the handler is called by hand to select the clock
    // direction and to show the controls that belong to it. It takes a non-const reference, hence
    // the copy, which refers to the same node.
    valueTreePropertyChanged (controlNode, id.CLOCK_SINK);
    model.tdmTree.addListener (this);
    tdmRegistersChanged();
    model.addRegisterListener (this);
}

TDMComponent::~TDMComponent()
{
    // Both registrations hold a plain pointer to this page, so they must end here. The session's
    // configuration has to be still alive at this point.
    auto& model = getConfiguration();
    model.tdmTree.removeListener (this);
    model.removeRegisterListener (this);
}

//==============================================================================
TDMConfiguration& TDMComponent::getConfiguration() const
{
    return controller.session.tdmConfiguration;
}

juce::ValueTree TDMComponent::getControl() const
{
    // A missing child gives an invalid tree. Reading from it yields the defaults passed to
    // getProperty(), but code that writes must check isValid() first, as the onChange handlers do.
    return getConfiguration().tdmTree.getChildWithName (ids().ControlRegister);
}

juce::ValueTree TDMComponent::getFsync() const
{
    return getConfiguration().tdmTree.getChildWithName (ids().FsyncFormatRegister);
}

TimingDiagram& TDMComponent::getDiagram() const
{
    auto* diagram = dynamic_cast<TimingDiagram*> (viewport.getViewedComponent());
    jassert (diagram != nullptr);
    return *diagram;
}

//==============================================================================
void TDMComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (getSkinColour (ids().TDM, ids().LabelTextColor));

    // Each name stands left of its row of the diagram.
    for (int i = 0; i < signalNames.size(); ++i)
        g.drawText (signalNames[i], juce::Rectangle<int> (20, viewport.getY() + 20 + signalRowHeight * i, 40, signalRowHeight),
                    juce::Justification::centredRight, false);
}

void TDMComponent::resized()
{
    const auto w = getWidth();
    // Centres the 250 pixel column on 33 % of the width: at 1000 pixels, 330 - 125 puts its left
    // edge at 205.
    const auto a = juce::roundToInt ((float) w * 0.33f) - 125;
    const auto b = juce::roundToInt ((float) w * 0.69f);
    const auto c = juce::roundToInt ((float) w * 0.629f);

    const auto place = [a] (juce::Component& component, int y)
    { component.setBounds (a, y, controlWidth, rowHeight); };

    place (clockBox, 20);
    place (frameBox, 45);
    place (wordBox, 70);
    place (invertSclkToggle, 95);
    // The output and input controls share the same places at 126, 151 and 176.
    // valueTreePropertyChanged() shows only the set that fits the clock direction, so they do not
    // overlap on screen.
    place (advanceOutputToggle, 126);
    place (delayInputToggle, 126);
    place (outputShiftBox, 151);
    place (inputShiftBox, 151);
    place (delayFsyncToggle, 176);
    place (delayFsyncAndInputToggle, 176);
    place (firstOutBitToggle, 209);
    place (positionSlider, 242);
    // The label lies directly left of its slider and is right-justified, so its text ends where
    // the slider begins.
    positionLabel.setBounds (a - controlWidth, 242, controlWidth, rowHeight);
    place (widthSlider, 267);
    widthLabel.setBounds (a - controlWidth, 267, controlWidth, rowHeight);

    updateButton.setBounds (b, 44, 140, rowHeight);
    propertyPanel.setBounds (c, 140, controlWidth, 150);

    // Room for each signal row, the scroll bar and 40 further pixels. paint() starts the names 20
    // pixels below the viewport's top.
    const auto viewportHeight = viewport.getScrollBarThickness() + signalRowHeight * signalNames.size() + 40;
    // The viewport hangs below the width label, and the firmware line below the viewport, so this
    // order matters. The left margin of 80 leaves room for the names, which paint() draws between
    // 20 and 60.
    viewport.setBounds (80, widthLabel.getBottom() + 40, w - 100, viewportHeight);
    firmwareLine.setBounds (juce::roundToInt ((float) w * 0.5f) - 125, viewport.getBottom() + 20, controlWidth, rowHeight);
}

//==============================================================================
void TDMComponent::tdmRegistersChanged()
{
    // Read once, so the test and the text use the same value. The version is shown in hexadecimal:
    // 18 appears as "12".
    const auto version = getConfiguration().version.load();
    const auto text = version == TDMConfiguration::notLoaded ? juce::String ("Tyx-T module not loaded")
                                                             : "Tyx-T firmware " + juce::String::toHexString ((int) version);
    firmwareLine.setText (text, juce::dontSendNotification);
    updateWriteButton();
}

void TDMComponent::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    const auto& id = ids();

    // Direction and shift switches are handled together because they decide which controls are
    // visible and which shift boxes can be used.
    if (property == id.CLOCK_SINK || property == id.OutputShiftEnabled || property == id.InputShiftEnabled)
    {
        clockBox.setSelectedId ((bool) node.getProperty (id.CLOCK_SINK, false) ? clockSinkId : clockSourceId,
                                juce::dontSendNotification);

        const auto control = getControl();
        const auto sink = (bool) control.getProperty (id.CLOCK_SINK, false);

        // As clock sink the page offers the output shift and the combined delay; as clock source
        // it offers the input shift and the FSYNC delay.
        advanceOutputToggle.setVisible (sink);
        outputShiftBox.setVisible (sink);
        delayFsyncAndInputToggle.setVisible (sink);
        delayInputToggle.setVisible (! sink);
        inputShiftBox.setVisible (! sink);
        delayFsyncToggle.setVisible (! sink);

        // From the tree: the toggles hear of a change only later.
        outputShiftBox.setEnabled ((bool) control.getProperty (id.OutputShiftEnabled, false));
        inputShiftBox.setEnabled ((bool) control.getProperty (id.InputShiftEnabled, false));
    }
    else if (property == id.BitsPerFrame)
    {
        // The new ranges clamp the sliders, and a clamped value goes back into the tree. Going
        // from 256 to 64 bits turns a position of 200 into 63, which calls this method again for
        // POSITION before the outer call has finished.
        updateFsyncWidthRange();
        updateFsyncPositionRange();
        updateDiagramWidth();
        updateBitsPerWordChoices();
        // Shows the new length at once; the box's own binding hears of it only later.
        frameBox.setSelectedId ((int) node.getProperty (id.BitsPerFrame, 0), juce::dontSendNotification);
    }
    else if (property == id.BitsPerWord)
    {
        updateBitsPerWordChoices();
    }

    // ValueTree's == asks whether both refer to the same node, not whether their contents match.
    // Only changes in these two nodes lead to a new comparison of the register values.
    if (node == getControl() || node == getFsync())
        updateWriteButton();

    viewport.repaint();
}

void TDMComponent::updateBitsPerWordChoices()
{
    const auto& id = ids();
    const auto bitsPerWord = (int) getControl().getProperty (id.BitsPerWord, 0);

    // Clearing and selecting without notification keeps onChange from writing to the tree while
    // the list is rebuilt.
    wordBox.clear (juce::dontSendNotification);

    // 24-bit words are offered only in 256-bit frames. If the tree holds 24 while the frame has 64
    // bits, the box finds no such item and stays blank, but the tree keeps 24, and it shows again
    // when the frame returns to 256.
    if (getConfiguration().getBitsPerFrame() == 256)
        wordBox.addItem ("24 bits/word", 24);

    wordBox.addItem ("32 bits/word", 32);
    wordBox.setSelectedId (bitsPerWord, juce::dontSendNotification);

    // 24-bit words leave no room for an input shift.
    delayInputToggle.setEnabled (bitsPerWord != 24);
}

void TDMComponent::updateFsyncWidthRange()
{
    // The pulse may be at most half a frame wide: 64 bits give 1 to 32. jmax keeps the upper end
    // from falling below 1 for very short or zero frame lengths.
    widthSlider.setRange (1.0, juce::jmax (getConfiguration().getBitsPerFrame() * 0.5, 1.0), 1.0);
    widthSlider.repaint();
}

void TDMComponent::updateFsyncPositionRange()
{
    // Positions count from 0, so a 256-bit frame ends at 255. A frame length of 0 gives an upper
    // end of 0, not -1.
    positionSlider.setRange (0.0, juce::jmax (getConfiguration().getBitsPerFrame() - 1, 0), 1.0);
    positionSlider.repaint();
}

void TDMComponent::updateDiagramWidth()
{
    // Only the width follows the frame length. The viewport keeps its own size and scrolls when
    // the diagram is wider.
    getDiagram().setSize (TimingDiagram::getWidthForFrame (getConfiguration().getBitsPerFrame()), TimingDiagram::height);
}

void TDMComponent::updateWriteButton()
{
    const auto& model = getConfiguration();

    // Compares what the settings encode with the register values held in the model. It runs after
    // changes on either side, so the pulse stops both when the registers catch up and when the
    // user puts a setting back to its former value.
    if (model.getControlRegisterValue() != model.controlRegister || model.getFsyncRegisterValue() != model.fsyncRegister)
        updateButton.startPulsing();
    else
        updateButton.stopPulsing();
}
