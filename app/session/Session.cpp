// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/Session.h"

#include "app/Controller.h"
#include "app/session/NumericProperties.h"
#include "app/session/SessionDocument.h"
#include "device/ControlSelectors.h"
#include "device/FirmwareGates.h"
#include "device/ModuleCodes.h"
#include "device/codecs/OutputLimitCodec.h"
#include "ids/Ids.h"

#include <cmath>

namespace
{
// The largest value that the one-byte amp gain request can carry.
constexpr juce::uint8 highestAmpGain = 0xFF;

/** A value of a session tree as the table of numeric properties takes it; a refused
    one is added to refused and gives nothing. The node's type is given, as files may
    name their channel nodes as they like. */
std::optional<juce::var> takeValue (const juce::Identifier& nodeType, const juce::ValueTree& node, const juce::Identifier& property,
                                    const juce::String& where, juce::StringArray& refused)
{
    const auto& value = node.getProperty (property);
    auto checked = NumericProperties::check (nodeType, property, value);

    // Tests whether the optional is filled, not the value inside it, so a valid 0 or false passes.
    // The callers test the result the same way, which is how a stored "off" for constant current
    // still gets applied.
    if (! checked)
        refused.add (NumericProperties::describe (where, property, value));

    return checked;
}

// Writes the lowest byte first, whatever the byte order of the host: 0x12345678 becomes 78 56 34
// 12. The caller must provide room for four bytes.
void writeLittleEndian (juce::uint32 value, juce::uint8* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (juce::uint8) (value >> (8 * i));
}

juce::String withError (const juce::String& line, const juce::String& error)
{
    return error.isEmpty() ? line : line + " error '" + error + "'";
}

// Needs no checks of its own: a missing group gives an invalid tree, and asking that for a child,
// or any tree for an index out of range, gives an invalid tree again. Callers test isValid() on
// the result.
juce::ValueTree childAt (const juce::ValueTree& root, const juce::Identifier& type, int index)
{
    return root.getChildWithName (type).getChild (index);
}
} // namespace

//==============================================================================
Session::Session (Controller& owner)
    : tdmConfiguration (owner.interfaces, userMessage, owner.pollThread)
    , comboModuleConfiguration (owner.interfaces, userMessage)
    , controller (owner)
    , tree (ids().VornTyxSession)
{
    // The combination page writes through its model: only to the unit the tree is of,
    // and only while its settings are in that tree. A unit read without the module
    // leaves them out, and the page of the unit before shows until the read's
    // announcement; the new unit's slot holds another module then.
    comboModuleConfiguration.holdsCurrentUnit = [this]
    {
        return ! treeIsOfAnotherUnit() && (unitRead == neverRead || comboModuleConfiguration.comboTree.isAChildOf (tree));
    };

    controller.interfaces.changeBroadcaster.addChangeListener (this);
    tree.addListener (this);
    juce::MessageManager::getInstance()->registerBroadcastListener (this);
}

Session::~Session()
{
    // All three registrations of the constructor are undone before the members are destroyed, so
    // no callback can reach a session that is partly gone.
    juce::MessageManager::getInstance()->deregisterBroadcastListener (this);
    controller.interfaces.changeBroadcaster.removeChangeListener (this);
    tree.removeListener (this);
}

//==============================================================================
TyxXUInterface::Ptr Session::getCurrentUnit() const
{
    // Null therefore has two meanings: no device at all, or a device whose read is not delivered
    // yet. The setters treat both alike, keeping the value in the tree where they store one and
    // sending nothing.
    if (treeIsOfAnotherUnit())
        return nullptr;

    return controller.interfaces.getCurrentDevice();
}

void Session::setMessage (const juce::String& text)
{
    userMessage = text;
}

juce::String Session::getMessage() const
{
    return userMessage.toString();
}

void Session::markDocumentChanged()
{
    if (document != nullptr)
        document->changed();
}

// Call it after setMessage() has taken the outcome of the same request: the text found there is
// appended as the error, and an empty one leaves the line as it is.
void Session::logResult (const juce::String& line)
{
    juce::Logger::writeToLog (withError (line, getMessage()));
}

//==============================================================================
void Session::changeListenerCallback (juce::ChangeBroadcaster*)
{
    readAndAnnounce();
}

void Session::actionListenerCallback (const juce::String& message)
{
    if (message == controlChangeMessage)
        readAndAnnounce();
}

void Session::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // The tree reports every property change in it, so all but the clock source are dropped here.
    // The other settings reach the unit through their setters; writing them straight into the tree
    // sends nothing.
    if (readingUnit || property != ids().ClockSource)
        return;

    // A removed property is reported as a change as well; the fallback then makes the source 0.
    setClockSource ((juce::uint8) static_cast<int> (changed.getProperty (ids().ClockSource, 0)));
    markDocumentChanged();
}

//==============================================================================
juce::ValueTree Session::getInputTree (int channel) const
{
    return childAt (tree, ids().Inputs, channel);
}

juce::ValueTree Session::getOutputTree (int channel) const
{
    return childAt (tree, ids().Outputs, channel);
}

juce::ValueTree Session::getModuleTree (int position) const
{
    return childAt (tree, ids().Modules, position);
}

juce::ValueTree Session::getModuleTreeForSlot (int slot) const
{
    auto unit = getCurrentUnit();

    if (unit == nullptr)
        return {};

    // Looks up the slot in the list of slots that have a child. With slots 1 and 2 listed, slot 2
    // is child 1, while slot 0 gives -1 and so an invalid tree.
    return getModuleTree (getModuleChildSlots (*unit).indexOf (slot));
}

//==============================================================================
void Session::setMicGain (int channel, int gain)
{
    // Stored first and independently of the unit, so a session can be edited with nothing
    // connected. An input without a node is skipped here, but its request below still goes out.
    if (auto input = getInputTree (channel); input.isValid())
        input.setProperty (ids().MicGain, gain, nullptr);

    if (auto unit = getCurrentUnit())
    {
        const auto number = juce::String (channel);
        // One byte is sent, so 255 is the largest gain that arrives unchanged.
        const auto byte = (juce::uint8) (gain & 0xFF);
        setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::micGain, (juce::uint8) channel, &byte, 1,
                                      "MIC gain " + number));
        logResult ("Set channel " + number + " mic gain: " + juce::String (gain));
    }

    markDocumentChanged();
}

void Session::setConstantCurrent (int channel, bool on)
{
    if (auto input = getInputTree (channel); input.isValid())
        input.setProperty (ids().ConstantCurrent, on, nullptr);

    if (auto unit = getCurrentUnit())
    {
        const auto number = juce::String (channel);
        const juce::uint8 byte = on ? 1 : 0;
        setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::constantCurrent, (juce::uint8) channel, &byte, 1,
                                      "CCP " + number));
        logResult ("Set channel " + number + " constant current: " + juce::String ((int) byte));
    }

    markDocumentChanged();
}

void Session::setOutputLimit (int channel, double volts)
{
    const auto number = juce::String (channel);

    // Checked before it is stored: the slider and a saved file never see it.
    if (std::isnan (volts))
    {
        setMessage ("Invalid output limit for channel " + number + ": " + juce::String (volts));
        juce::Logger::writeToLog ("Set channel " + number + " output limit error '" + getMessage() + "'");
        return;
    }

    auto unit = getCurrentUnit();
    const TyxModule* holder = nullptr;

    // Finds the module that holds the channel by adding up output counts until the sum exceeds the
    // channel number. With two modules of 2 outputs each, channel 3 passes the first (2 is not
    // above 3) and stops at the second (4 is). A negative channel must be kept out, as even a sum
    // of 0 would exceed it. The pointer found belongs to the unit and is used only while the unit
    // is held here.
    if (unit != nullptr && channel >= 0)
    {
        int total = 0;

        for (auto* module : unit->modules)
        {
            total += module->numOutputs;

            if (total > channel)
            {
                holder = module;
                break;
            }
        }
    }

    // The full scale is asked for by the output's index within its module, hence the subtraction
    // of the module's first output.
    const auto fullScale = holder != nullptr ? holder->getOutputFullScale (channel - holder->firstOutput) : 0.0;

    // Beyond either end is that end, and the tree holds it in volts: the full scale or 0.
    if (std::isinf (volts))
    {
        // Without a module the full scale is unknown, so an infinite limit has no value in volts
        // and nothing is stored.
        if (holder == nullptr)
            return;

        volts = volts > 0.0 ? fullScale : 0.0;
    }

    if (auto output = getOutputTree (channel); output.isValid())
        output.setProperty (ids().OutputLimitVolts, volts, nullptr);

    if (unit == nullptr)
    {
        markDocumentChanged();
        return;
    }

    if (! unit->hasFirmware (FirmwareGate::outputLevelLimit) || holder == nullptr)
        return;

    // The unit takes the limit as a raw number relative to the full scale of this output, so the
    // same volts can give different numbers on different modules.
    const auto raw = OutputLimitCodec::Clamped::toRaw (volts, fullScale);

    if (! raw)
    {
        // Nothing that the unit could take: no request, but a failed step.
        setMessage ("Invalid output limit for channel " + number + ": " + juce::String (volts));
        juce::Logger::writeToLog ("Set channel " + number + " output limit error '" + getMessage() + "'");
        return;
    }

    juce::uint8 bytes[4];
    writeLittleEndian ((juce::uint32) *raw, bytes);
    setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::outputLevelLimit, (juce::uint8) channel, bytes, 4,
                                  "output level limit " + number));
    logResult ("Set channel " + number + " output limit: " + juce::String (*raw));

    markDocumentChanged();
}

void Session::setHeadphoneSelect (int slot, int select)
{
    if (auto module = getModuleTreeForSlot (slot); module.isValid())
        module.setProperty (ids().HeadphoneImpedanceSelect, select, nullptr);

    // The slot goes into the request as the module's number, so it is checked against the unit's
    // module list, not against the children of the tree.
    if (auto unit = getCurrentUnit(); unit != nullptr && slot >= 0 && slot < unit->modules.size())
    {
        // The tree counts the selections from 1, the request from 0: selection 2 is sent as 1,
        // selection 1 as 0.
        const juce::uint8 byte = select >= 2 ? 1 : 0;
        setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::headphoneMonitor, (juce::uint8) slot, &byte, 1,
                                      "headphone monitor"));
        logResult ("Set headphone " + juce::String (slot) + " selector: " + juce::String (select >= 2 ? 2 : 1));
    }

    markDocumentChanged();
}

void Session::setClockSource (juce::uint8 source)
{
    auto unit = getCurrentUnit();

    if (unit == nullptr)
        return;

    // Firmware without this request is no failure. The message is emptied, so applyToHardware()
    // goes on to the channels instead of stopping at an older text.
    if (! unit->hasFirmware (FirmwareGate::clockSource))
    {
        setMessage ({});
        return;
    }

    setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::clockSource, 0, &source, 1,
                                  "clock source " + juce::String ((int) source)));
}

//==============================================================================
void Session::applyToHardware (const juce::ValueTree& source)
{
    // The channel loops run only while the message is empty, so a text left from an earlier step
    // would keep them from starting.
    setMessage ({});

    // Checked before anything is sent or stored: a source without a usable clock source is refused
    // as a whole.
    const auto clock = NumericProperties::check (ids().VornTyxSession, ids().ClockSource, source.getProperty (ids().ClockSource));

    if (! clock)
    {
        setMessage ("Invalid file format - unsupported clock source");
        return;
    }

    // Values that cannot be applied are skipped and named together at the end; only a
    // failed request stops the channels.
    juce::StringArray refused;

    // Sent explicitly because the tree tells its listener only of a value that differs. A source
    // equal to the one already in the tree would otherwise never reach the unit.
    setClockSource ((juce::uint8) (int) *clock);
    tree.setProperty (ids().ClockSource, *clock, nullptr);

    applyInputs (source, refused);
    applyOutputs (source, refused);

    // Files may also hold the module settings directly under the root.
    if (const auto tdm = source.getChildWithName (ids().TDM); tdm.isValid() && hasTModule (controller))
        loadModuleSettings (tdm, refused);

    if (const auto combo = source.getChildWithName (ids().ComboModule); combo.isValid() && hasComboModule (controller))
        loadModuleSettings (combo, refused);

    // Comes after the two root nodes, so if a file holds the same settings in both places, those
    // under "Modules" are loaded last.
    applyModules (source, refused);

    if (! refused.isEmpty())
    {
        const auto warning = "Invalid file format - values not applied: " + refused.joinIntoString (", ");
        juce::Logger::writeToLog (warning);

        // A failed request's text stays: the unit is then not answering.
        if (getMessage().isEmpty())
            setMessage (warning);
    }

    // The setters above marked the document changed, though its content is what was just applied,
    // so the flag is cleared last. The explicit change message reaches listeners even if the flag
    // was already clear.
    if (document != nullptr)
    {
        document->sendChangeMessage();
        document->setChangedFlag (false);
    }
}

void Session::applyInputs (const juce::ValueTree& source, juce::StringArray& refused)
{
    const auto& id = ids();
    const auto from = source.getChildWithName (id.Inputs);
    const auto to = tree.getChildWithName (id.Inputs);
    // A file may hold more or fewer channels than the unit: 8 inputs in the file and 4 in the tree
    // apply the first 4. A missing group counts as 0.
    const auto count = juce::jmin (from.getNumChildren(), to.getNumChildren());

    // The message is the stop signal: a failed clock source request keeps the loop from starting,
    // and a text left by one channel ends it before the next.
    for (int i = 0; i < count && getMessage().isEmpty(); ++i)
    {
        const auto input = from.getChild (i);
        const auto own = to.getChild (i);
        const auto where = "input " + juce::String (i);

        // The session's own node decides which settings the input has; a value that only the file
        // holds is ignored.
        if (own.hasProperty (id.MicGain) && input.hasProperty (id.MicGain))
            if (const auto gain = takeValue (id.Input, input, id.MicGain, where, refused))
                setMicGain (i, *gain);

        if (own.hasProperty (id.ConstantCurrent) && input.hasProperty (id.ConstantCurrent))
            if (const auto on = takeValue (id.Input, input, id.ConstantCurrent, where, refused))
                setConstantCurrent (i, *on);
    }
}

void Session::applyOutputs (const juce::ValueTree& source, juce::StringArray& refused)
{
    const auto& id = ids();
    const auto from = source.getChildWithName (id.Outputs);
    const auto to = tree.getChildWithName (id.Outputs);
    const auto count = juce::jmin (from.getNumChildren(), to.getNumChildren());

    for (int i = 0; i < count && getMessage().isEmpty(); ++i)
    {
        // Done for each output both sides have, before its limit and whether or not the file holds
        // one.
        setOutputGainToHighest (i);

        const auto output = from.getChild (i);

        if (to.getChild (i).hasProperty (id.OutputLimitVolts) && output.hasProperty (id.OutputLimitVolts))
            if (const auto volts = takeValue (id.Output, output, id.OutputLimitVolts, "output " + juce::String (i), refused))
                setOutputLimit (i, *volts);
    }
}

void Session::loadModuleSettings (const juce::ValueTree& settings, juce::StringArray& refused)
{
    // The module models write to the current unit: not while the tree is of another.
    if (treeIsOfAnotherUnit() && controller.interfaces.getCurrentDevice() != nullptr)
        return;

    // The registers of a module take its settings together: one refused value leaves
    // the module as it is, and nothing of it is sent.
    const auto refusedBefore = refused.size();
    // The list already holds what earlier steps refused, so only its growth counts. With 2 entries
    // before and 2 after, this module is accepted; with 3, it is left alone.
    const auto checked = NumericProperties::checkTree (settings, settings.getType().toString(), refused);

    if (refused.size() > refusedBefore)
        return;

    // The callers pass only these two types, so whatever is not TDM is the combination module.
    if (checked.hasType (ids().TDM))
        tdmConfiguration.loadFromTree (checked);
    else
        comboModuleConfiguration.loadFromTree (checked);
}

// Only sends the gain; nothing is written to the tree.
void Session::setOutputGainToHighest (int channel)
{
    auto unit = getCurrentUnit();

    if (unit == nullptr)
        return;

    const auto number = juce::String (channel);
    const auto byte = highestAmpGain;
    setMessage (unit->setRequest (TyxXUInterface::controlUnitId, ControlSelector::ampGain, (juce::uint8) channel, &byte, 1,
                                  "AMP gain " + number));
    logResult ("Set channel " + number + " amp gain: " + juce::String ((int) highestAmpGain));
}

void Session::applyModules (const juce::ValueTree& source, juce::StringArray& refused)
{
    const auto modules = source.getChildWithName (ids().Modules);
    auto unit = getCurrentUnit();
    // With no unit the list is empty and each position below maps to -1, so a headphone selection
    // is logged, not applied.
    const auto slots = unit != nullptr ? getModuleChildSlots (*unit) : juce::Array<int>();

    for (int position = 0; position < modules.getNumChildren(); ++position)
    {
        const auto module = modules.getChild (position);

        if (module.hasType (ids().TDM) || module.hasType (ids().ComboModule))
        {
            loadModuleSettings (module, refused);
        }
        else if (module.hasType (ids().HeadphoneModule) && module.hasProperty (ids().HeadphoneImpedanceSelect))
        {
            const auto value = takeValue (ids().HeadphoneModule, module, ids().HeadphoneImpedanceSelect, "HeadphoneModule", refused);

            if (! value)
                continue;

            // Files keep children by position; the unit's modules say which slot that is.
            const auto slot = juce::isPositiveAndBelow (position, slots.size()) ? slots[position] : -1;
            const auto select = juce::jlimit (1, 2, (int) *value);

            // A slot of 0 or more can only come from a unit's list, so the unit is not null here.
            // The type test covers a file whose module order differs from the unit's: the
            // selection must not go to a module of another kind.
            if (slot >= 0 && unit->modules[slot]->actualType == ActualModuleType::hModule)
                setHeadphoneSelect (slot, select);
            else
                juce::Logger::writeToLog ("No headphone module at position " + juce::String (position) + ": selection not applied");
        }
    }
}

//==============================================================================
void Session::reset()
{
    // Forgetting the last file works only while there is a current unit, because the setting is
    // kept under that unit's name.
    if (document != nullptr)
    {
        document->setFile ({});
        document->setLastDocumentOpened ({});
    }

    juce::Logger::writeToLog ("Session reset");
    setMessage ({});

    // This write goes out at once through the tree listener if the value changes; the input and
    // output defaults below only change the tree.
    if (tree.hasProperty (ids().ClockSource))
        tree.setProperty (ids().ClockSource, 1, nullptr);

    if (auto unit = getCurrentUnit())
    {
        // Each child is a handle to shared data, so writing to the loop's copy changes the session
        // tree itself.
        for (auto input : tree.getChildWithName (ids().Inputs))
        {
            if (input.hasProperty (ids().MicGain))
                input.setProperty (ids().MicGain, 1, nullptr);

            if (input.hasProperty (ids().ConstantCurrent))
                input.setProperty (ids().ConstantCurrent, false, nullptr);
        }

        // Channel number of the current module's first output. After a module with 2 outputs it is
        // 2, so output 1 of the next module is channel 3.
        int first = 0;

        for (auto* module : unit->modules)
        {
            for (int i = 0; i < module->numOutputs; ++i)
            {
                auto output = getOutputTree (first + i);

                // The default limit is the output's own full scale. Outputs of a type without a
                // limit keep what they have.
                if (output.hasProperty (ids().OutputLimitVolts) && ChannelType::hasOutputLimit (module->getOutputType (i)))
                    output.setProperty (ids().OutputLimitVolts, module->getOutputFullScale (i), nullptr);
            }

            first += module->numOutputs;
        }

        if (hasTModule (controller))
            tdmConfiguration.loadFromTree (tdmConfiguration.defaultTree);

        if (hasComboModule (controller))
            comboModuleConfiguration.loadFromTree (comboModuleConfiguration.defaultTree);
    }

    // The session's own tree is the source here: this sends the defaults written above to the unit
    // and clears the document's changed flag.
    applyToHardware (tree);
}
