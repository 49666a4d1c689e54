// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/Session.h"

#include "app/Controller.h"
#include "app/session/NumericProperties.h"
#include "app/settings/ApplicationSettings.h"
#include "device/AtomicFile.h"
#include "device/CalibrationFlashBlock.h"
#include "device/ControlSelectors.h"
#include "device/ExternalXml.h"
#include "device/FirmwareGates.h"
#include "device/ModuleCodes.h"
#include "device/codecs/OutputLimitCodec.h"
#include "ids/Ids.h"

#include <cmath>
#include <utility>

namespace
{
constexpr juce::uint8 highestAmpGain = 0xFF;

bool hasOutputLimit (int channelType)
{
    return channelType == ChannelType::amplifierOutput || channelType == ChannelType::lineOutput || channelType == ChannelType::headphoneOutput;
}

bool isAnalogModule (juce::uint8 actualType)
{
    switch (actualType)
    {
        case ActualModuleType::aV2Module:
        case ActualModuleType::sModule:
        case ActualModuleType::lModule:
        case ActualModuleType::aV3Module:
        case ActualModuleType::sV2Module:
        case ActualModuleType::lV2Module:
            return true;
        default:
            return false;
    }
}

/** A value of a session tree as the table of numeric properties takes it; a refused
    one is added to refused and gives nothing. The node's type is given, as files may
    name their channel nodes as they like. */
std::optional<juce::var> takeValue (const juce::Identifier& nodeType, const juce::ValueTree& node, const juce::Identifier& property,
                                    const juce::String& where, juce::StringArray& refused)
{
    const auto& value = node.getProperty (property);
    auto checked = NumericProperties::check (nodeType, property, value);

    if (! checked)
        refused.add (NumericProperties::describe (where, property, value));

    return checked;
}

void writeLittleEndian (juce::uint32 value, juce::uint8* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (juce::uint8) (value >> (8 * i));
}

juce::String withError (const juce::String& line, const juce::String& error)
{
    return error.isEmpty() ? line : line + " error '" + error + "'";
}

juce::ValueTree childAt (const juce::ValueTree& root, const juce::Identifier& type, int index)
{
    return root.getChildWithName (type).getChild (index);
}
} // namespace

//==============================================================================
Session::Document::Document (Session& owner, const juce::String& modelName)
    : juce::FileBasedDocument (modelName, "*." + modelName, "Load settings", "Save settings")
    , session (owner)
{
}

Session::Document::~Document() = default;

juce::String Session::Document::getDocumentTitle()
{
    return getFile().getFileNameWithoutExtension();
}

juce::Result Session::Document::loadDocument (const juce::File& file)
{
    juce::Logger::writeToLog ("\r\nLoad session file " + file.getFullPathName());

    auto loaded = parseSessionFile (file);

    if (! loaded.hasType (ids().VornTyxSession))
    {
        const juce::String error ("Invalid file format");
        juce::Logger::writeToLog (error);
        return juce::Result::fail (error);
    }

    if (! isSameModel (loaded, session.tree))
    {
        const juce::String error ("This session is for a different Tyx type.");
        juce::Logger::writeToLog (error);
        return juce::Result::fail (error);
    }

    // The display state is the settings' business; the session tree never holds it.
    if (const auto userInterface = loaded.getChildWithName (ids().UserInterface); userInterface.isValid())
    {
        loaded.removeChild (userInterface, nullptr);
        const auto channelsTab = userInterface.getChildWithName (ids().ChannelsTab);

        if (auto unit = session.getCurrentUnit(); unit != nullptr && channelsTab.isValid())
        {
            const ChannelLayout layout (unit->modules);
            const auto& settings = session.controller.settings.tree;
            restoreChannelGroupStates (getOutputGroupsTree (settings), channelsTab, layout.outputs);
            restoreChannelGroupStates (getInputGroupsTree (settings), channelsTab, layout.inputs);
        }
    }

    // Errors of the application itself go to the session's message, not into the result.
    session.applyToHardware (loaded);
    juce::Logger::writeToLog ("   load OK");
    return juce::Result::ok();
}

juce::Result Session::Document::saveDocument (const juce::File& file)
{
    auto copy = session.tree.createCopy();
    juce::ValueTree userInterface (ids().UserInterface);

    if (const auto channelsTab = session.controller.settings.tree.getChildWithName (ids().ChannelsTab); channelsTab.isValid())
        userInterface.appendChild (channelsTab.createCopy(), nullptr);

    copy.appendChild (userInterface, nullptr);

    if (writeReplacing (file, copy.toXmlString()))
    {
        juce::Logger::writeToLog ("\r\nSaved " + file.getFullPathName() + "\r\n");
        return juce::Result::ok();
    }

    juce::Logger::writeToLog ("\r\nFailed to save" + file.getFullPathName() + "\r\n");
    return juce::Result::fail ("Unable to save '" + file.getFullPathName() + "'");
}

juce::ValueTree Session::Document::parseSessionFile (const juce::File& file)
{
    // A FIFO, a device or a text the reader refuses (a cut-off file among them) is no
    // session: refused like any other unreadable file.
    const auto xml = ExternalXml::readFile (file);

    if (xml == nullptr)
        return {};

    return juce::ValueTree::fromXml (*xml);
}

bool Session::Document::isSameModel (const juce::ValueTree& loaded, const juce::ValueTree& own)
{
    const auto& model = ids().TyxModel;

    if (loaded.hasProperty (model) != own.hasProperty (model))
        return false;

    return loaded.getProperty (model).toString() == own.getProperty (model).toString();
}

bool Session::Document::writeReplacing (const juce::File& file, const juce::String& text)
{
    // The old file stays as it was until the whole new text is on disk; its mode and a
    // link to it stay too. Earlier builds saved through the framework's temporary files.
    AtomicFile::removeStaleTemporaryFiles (file, true);
    const auto written = AtomicFile::write (file, text);

    if (written.failed())
        juce::Logger::writeToLog (written.getErrorMessage());

    return written.wasOk();
}

juce::File Session::Document::getLastDocumentOpened()
{
    auto unit = session.getCurrentUnit();

    if (unit == nullptr)
        return {};

    return session.controller.settings.getPathSetting (getLastSessionFileKey (unit->getName()));
}

void Session::Document::setLastDocumentOpened (const juce::File& file)
{
    if (auto unit = session.getCurrentUnit())
        session.controller.settings.tree.setProperty (getLastSessionFileKey (unit->getName()), file.getFullPathName(), nullptr);
}

juce::File Session::Document::getSuggestedSaveAsFile (const juce::File& defaultFile)
{
    auto file = defaultFile;

    // A fresh home may have no documents folder: a name there could not be saved.
    if (! file.getParentDirectory().isDirectory())
    {
        auto folder = ApplicationSettings::getUserDocumentsFolder();

        if (! folder.isDirectory())
            folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        file = folder.getChildFile (defaultFile.getFileName());
    }

    return juce::FileBasedDocument::getSuggestedSaveAsFile (file);
}

//==============================================================================
Session::Session (Controller& owner)
    : tdmConfiguration (owner.interfaces, userMessage)
    , comboModuleConfiguration (owner.interfaces, userMessage)
    , controller (owner)
    , tree (ids().VornTyxSession)
{
    controller.interfaces.changeBroadcaster.addChangeListener (this);
    tree.addListener (this);
    juce::MessageManager::getInstance()->registerBroadcastListener (this);
}

Session::~Session()
{
    juce::MessageManager::getInstance()->deregisterBroadcastListener (this);
    controller.interfaces.changeBroadcaster.removeChangeListener (this);
    tree.removeListener (this);
}

//==============================================================================
TyxXUInterface::Ptr Session::getCurrentUnit() const
{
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
    if (readingUnit || property != ids().ClockSource)
        return;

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

    return getModuleTree (getModuleChildSlots (*unit).indexOf (slot));
}

juce::Array<int> Session::getModuleChildSlots (const TyxXUInterface& unit)
{
    juce::Array<int> slots;
    const auto tdmSlot = unit.getServedSlot (TyxXUInterface::ServedModule::tdm);
    const auto comboSlot = unit.getServedSlot (TyxXUInterface::ServedModule::combo);

    for (auto* module : unit.modules)
    {
        const auto type = module->actualType;

        if (isAnalogModule (type) || type == ActualModuleType::hModule)
            slots.add (module->slot);
        else if (ActualModuleType::isTdm (type) && module->slot == tdmSlot)
            slots.add (module->slot);
        else if (ActualModuleType::isCombo (type) && module->slot == comboSlot)
            slots.add (module->slot);
    }

    return slots;
}

//==============================================================================
/** What one read of the unit found: the session tree's parts, built apart from it. */
struct Session::Reading
{
    TyxXUInterface::Ptr unit;

    // The location id of the unit that was current when the read began; -1 for none.
    juce::int64 location = -1;

    juce::uint8 clockSource = 1;
    juce::ValueTree inputs { ids().Inputs }, outputs { ids().Outputs };

    // The text of the last request before the modules, as the session's message holds it.
    juce::String message;

    // Per slot: the headphone monitor request's text and byte; none when not sent.
    struct Headphone
    {
        juce::String error;
        juce::uint8 select = 0;
    };

    std::optional<Headphone> headphones[2];
    std::optional<juce::String> customName;
    bool stopped = false;
};

void Session::readFromHardware()
{
    auto unit = isInterfaceConnected (controller) ? getCurrentUnit() : nullptr;
    Reading reading;
    reading.unit = unit;
    reading.location = getCurrentLocation();

    if (unit != nullptr)
        readUnit (reading, [unit, this]
                  { return unit->hasLeft() || controller.interfaces.haveAllLeft(); });

    fillFromReading (reading);
}

void Session::readAndAnnounce (std::function<void()> afterAnnouncing)
{
    const auto generation = ++readGeneration;
    auto unit = isInterfaceConnected (controller) ? getCurrentUnit() : nullptr;
    auto reading = std::make_shared<Reading>();
    reading->unit = unit;
    reading->location = getCurrentLocation();

    // What a read under way was to do after its announcement, the read that replaces
    // it does (the start-up's window, for instance).
    if (afterAnnouncing != nullptr)
        afterReading.push_back (std::move (afterAnnouncing));

    // A read still under way is dropped with its client, and stops at its next request.
    readPoll = std::make_unique<PollThread::Client> (controller.pollThread);
    auto& units = controller.interfaces;

    readPoll->post ([reading, generation, &units, &latest = readGeneration]
                    {
                        if (reading->unit != nullptr)
                            readUnit (*reading, [&]
                                      { return latest.load() != generation || reading->unit->hasLeft() || units.haveAllLeft(); }); },
                    [this, reading]
                    {
                        fillFromReading (*reading);
                        changeBroadcaster.sendChangeMessage();

                        for (auto& step : std::exchange (afterReading, {}))
                            step();
                    });
}

void Session::clearTree()
{
    tree.removeAllChildren (nullptr);
    tree.removeAllProperties (nullptr);
}

void Session::readUnit (Reading& r, const std::function<bool()>& shouldStop)
{
    auto& unit = *r.unit;

    // Each request is sent only while the read goes on: a request that waited its
    // whole time-out ends it (the rest would wait as long), and so do a unit that left
    // and a quit. Unsent, a value keeps its initial one and nothing is logged.
    auto mayGoOn = [&]
    {
        r.stopped = r.stopped || shouldStop();
        return ! r.stopped;
    };

    auto take = [&] (const juce::String& error)
    {
        r.message = error;
        r.stopped = r.stopped || (error.isNotEmpty() && unit.isSilent());
    };

    if (mayGoOn())
        take (unit.getClockSource (r.clockSource));

    int first = 0;

    for (auto* module : unit.modules)
    {
        for (int i = 0; i < module->numInputs; ++i)
        {
            const auto channel = first + i;
            const auto number = juce::String (channel);
            juce::ValueTree input (ids().Input);

            if (module->getInputType (i) == ChannelType::micInput)
            {
                juce::uint8 constantCurrent = 0;

                if (mayGoOn())
                {
                    take (unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::constantCurrent, (juce::uint8) channel,
                                           &constantCurrent, 1, "CCP " + number));
                    juce::Logger::writeToLog (r.message.isEmpty()
                                                  ? "Get channel " + number + " constant current: " + juce::String (constantCurrent)
                                                  : "Get channel " + number + " constant current error: " + r.message);
                }

                input.setProperty (ids().ConstantCurrent, constantCurrent != 0, nullptr);

                juce::uint8 gain = 1;

                if (mayGoOn())
                {
                    take (unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::micGain, (juce::uint8) channel, &gain, 1,
                                           "MIC gain " + number));
                    juce::Logger::writeToLog (r.message.isEmpty() ? "Get channel " + number + " mic gain: " + juce::String (gain)
                                                                  : "Get channel " + number + " mic gain error: " + r.message);
                }

                input.setProperty (ids().MicGain, (int) gain, nullptr);
            }

            r.inputs.appendChild (input, nullptr);
        }

        first += module->numInputs;
    }

    first = 0;

    for (auto* module : unit.modules)
    {
        for (int i = 0; i < module->numOutputs; ++i)
        {
            const auto channel = first + i;
            const auto number = juce::String (channel);
            juce::ValueTree output (ids().Output);

            if (hasOutputLimit (module->getOutputType (i)))
            {
                juce::int32 raw = OutputLimitCodec::rawFullScale;

                if (unit.hasFirmware (FirmwareGate::outputLevelLimit) && mayGoOn())
                {
                    juce::uint8 bytes[4];
                    writeLittleEndian ((juce::uint32) raw, bytes);
                    take (unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::outputLevelLimit, (juce::uint8) channel,
                                           bytes, 4, "output level limit " + number));
                    raw = (juce::int32) juce::ByteOrder::littleEndianInt (bytes);
                    juce::Logger::writeToLog (r.message.isEmpty() ? "Get channel " + number + " output limit: " + juce::String (raw)
                                                                  : "Get channel " + number + " output limit error: " + r.message);
                }

                output.setProperty (ids().OutputLimitVolts, OutputLimitCodec::Clamped::toVolts (raw, module->getOutputFullScale (i)), nullptr);
            }

            r.outputs.appendChild (output, nullptr);
        }

        first += module->numOutputs;
    }

    for (auto* module : unit.modules)
    {
        const auto slot = module->slot;

        if (module->actualType != ActualModuleType::hModule || ! juce::isPositiveAndBelow (slot, 2) || ! mayGoOn())
            continue;

        Reading::Headphone headphone;
        headphone.error = unit.getRequest (TyxXUInterface::controlUnitId, ControlSelector::headphoneMonitor, (juce::uint8) slot,
                                           &headphone.select, 1, "headphone monitor");
        r.stopped = r.stopped || (headphone.error.isNotEmpty() && unit.isSilent());

        if (headphone.error.isEmpty())
            juce::Logger::writeToLog ("Get headphone channel select " + juce::String (slot) + " select: " + juce::String (headphone.select != 0 ? 2 : 1));
        else
            juce::Logger::writeToLog ("Get headphone channel select " + juce::String (slot) + " error: " + headphone.error);

        r.headphones[slot] = headphone;
    }

    // A failed read logs itself; the user is not told, the cached name just stays.
    if (unit.hasFirmware (FirmwareGate::customName) && mayGoOn())
    {
        CalibrationFlashBlock block;

        if (CalibrationFlashBlock::read (unit, block).isEmpty())
            r.customName = block.getCustomName();
    }
}

void Session::fillFromReading (Reading& r)
{
    const juce::ScopedValueSetter<bool> ownChanges (readingUnit, true);

    const auto previousModel = tree[ids().TyxModel].toString();
    const auto previousUnit = unitRead;

    setMessage ({});
    clearTree();
    unitRead = r.location;

    if (! isInterfaceConnected (controller))
        return;

    if (r.unit == nullptr)
    {
        setMessage ("Tyx not found");
        return;
    }

    auto& unit = *r.unit;
    const auto model = unit.getName();

    // Read again, the same unit keeps its document as it would be new: a file dialog
    // the user opened on it stays open through the re-reads a broadcast or another
    // unit coming and going brings.
    if (document != nullptr && previousUnit == unitRead && previousModel == model)
    {
        document->setFile ({});
        document->setChangedFlag (false);
    }
    else
    {
        document = std::make_unique<Document> (*this, model);
    }

    tree.setProperty (ids().TyxModel, model, nullptr);

    setMessage (r.message);
    tree.setProperty (ids().ClockSource, (int) r.clockSource, nullptr);
    tree.appendChild (r.inputs, nullptr);
    tree.appendChild (r.outputs, nullptr);

    juce::ValueTree modules (ids().Modules);

    for (auto* module : unit.modules)
    {
        const auto type = module->actualType;
        const auto slot = module->slot;

        if (isAnalogModule (type))
        {
            modules.appendChild (juce::ValueTree (ids().AnalogModule), nullptr);
        }
        else if (ActualModuleType::isTdm (type))
        {
            // The model's own tree, added once, and one register read (in a task), both
            // for the module the program serves.
            if (slot == unit.getServedSlot (TyxXUInterface::ServedModule::tdm))
                tdmConfiguration.buildTreeFromHardware (modules);
        }
        else if (ActualModuleType::isCombo (type))
        {
            if (slot == unit.getServedSlot (TyxXUInterface::ServedModule::combo))
                comboModuleConfiguration.buildTreeFromHardware (modules);
        }
        else if (type == ActualModuleType::hModule)
        {
            juce::ValueTree headphone (ids().HeadphoneModule);

            // Not sent (the read ended before it): absent, as after a failed request.
            if (const auto& read = r.headphones[juce::jlimit (0, 1, slot)])
            {
                setMessage (read->error);

                if (read->error.isEmpty())
                    headphone.setProperty (ids().HeadphoneImpedanceSelect, read->select != 0 ? 2 : 1, nullptr);
            }

            modules.appendChild (headphone, nullptr);
        }
    }

    tree.appendChild (modules, nullptr);

    if (r.customName.has_value())
        unit.customName = *r.customName;
}

//==============================================================================
void Session::setMicGain (int channel, int gain)
{
    if (auto input = getInputTree (channel); input.isValid())
        input.setProperty (ids().MicGain, gain, nullptr);

    if (auto unit = getCurrentUnit())
    {
        const auto number = juce::String (channel);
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

    const auto fullScale = holder != nullptr ? holder->getOutputFullScale (channel - holder->firstOutput) : 0.0;

    // Beyond either end is that end, and the tree holds it in volts: the full scale or 0.
    if (std::isinf (volts))
    {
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

    if (auto unit = getCurrentUnit(); unit != nullptr && slot >= 0 && slot < unit->modules.size())
    {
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
    setMessage ({});

    const auto clock = NumericProperties::check (ids().VornTyxSession, ids().ClockSource, source.getProperty (ids().ClockSource));

    if (! clock)
    {
        setMessage ("Invalid file format - unsupported clock source");
        return;
    }

    // Values that cannot be applied are skipped and named together at the end; only a
    // failed request stops the channels.
    juce::StringArray refused;

    setClockSource ((juce::uint8) (int) *clock);
    tree.setProperty (ids().ClockSource, *clock, nullptr);

    applyInputs (source, refused);
    applyOutputs (source, refused);

    // Files may also hold the module settings directly under the root.
    if (const auto tdm = source.getChildWithName (ids().TDM); tdm.isValid() && hasTModule (controller))
        loadModuleSettings (tdm, refused);

    if (const auto combo = source.getChildWithName (ids().ComboModule); combo.isValid() && hasComboModule (controller))
        loadModuleSettings (combo, refused);

    applyModules (source, refused);

    if (! refused.isEmpty())
    {
        const auto warning = "Invalid file format - values not applied: " + refused.joinIntoString (", ");
        juce::Logger::writeToLog (warning);

        // A failed request's text stays: the unit is then not answering.
        if (getMessage().isEmpty())
            setMessage (warning);
    }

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
    const auto count = juce::jmin (from.getNumChildren(), to.getNumChildren());

    for (int i = 0; i < count && getMessage().isEmpty(); ++i)
    {
        const auto input = from.getChild (i);
        const auto own = to.getChild (i);
        const auto where = "input " + juce::String (i);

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
        setOutputGainToHighest (i);

        const auto output = from.getChild (i);

        if (to.getChild (i).hasProperty (id.OutputLimitVolts) && output.hasProperty (id.OutputLimitVolts))
            if (const auto volts = takeValue (id.Output, output, id.OutputLimitVolts, "output " + juce::String (i), refused))
                setOutputLimit (i, *volts);
    }
}

void Session::loadModuleSettings (const juce::ValueTree& settings, juce::StringArray& refused)
{
    // The registers of a module take its settings together: one refused value leaves
    // the module as it is, and nothing of it is sent.
    const auto refusedBefore = refused.size();
    const auto checked = NumericProperties::checkTree (settings, settings.getType().toString(), refused);

    if (refused.size() > refusedBefore)
        return;

    if (checked.hasType (ids().TDM))
        tdmConfiguration.loadFromTree (checked);
    else
        comboModuleConfiguration.loadFromTree (checked);
}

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
    if (document != nullptr)
    {
        document->setFile ({});
        document->setLastDocumentOpened ({});
    }

    juce::Logger::writeToLog ("Session reset");
    setMessage ({});

    if (tree.hasProperty (ids().ClockSource))
        tree.setProperty (ids().ClockSource, 1, nullptr);

    if (auto unit = getCurrentUnit())
    {
        for (auto input : tree.getChildWithName (ids().Inputs))
        {
            if (input.hasProperty (ids().MicGain))
                input.setProperty (ids().MicGain, 1, nullptr);

            if (input.hasProperty (ids().ConstantCurrent))
                input.setProperty (ids().ConstantCurrent, false, nullptr);
        }

        int first = 0;

        for (auto* module : unit->modules)
        {
            for (int i = 0; i < module->numOutputs; ++i)
            {
                auto output = getOutputTree (first + i);

                if (output.hasProperty (ids().OutputLimitVolts) && hasOutputLimit (module->getOutputType (i)))
                    output.setProperty (ids().OutputLimitVolts, module->getOutputFullScale (i), nullptr);
            }

            first += module->numOutputs;
        }

        if (hasTModule (controller))
            tdmConfiguration.loadFromTree (tdmConfiguration.defaultTree);

        if (hasComboModule (controller))
            comboModuleConfiguration.loadFromTree (comboModuleConfiguration.defaultTree);
    }

    applyToHardware (tree);
}

//==============================================================================
juce::int64 Session::getCurrentLocation() const
{
    auto current = controller.interfaces.getCurrentDevice();
    return current != nullptr ? (juce::int64) current->deviceInfo->locationId : -1;
}

bool Session::hasReadCurrentUnit() const
{
    return unitRead == getCurrentLocation();
}

bool canBeRead (const TyxXUInterface& unit)
{
    if (unit.isInDFUMode())
        return false;

    // A unit whose control interface cannot be reached is listed, but there is nothing
    // to read or show of it: the status window says why.
    const auto& device = unit.deviceInfo->device;
    return device == nullptr || device->getAccessProblem() == UsbDevice::AccessProblem::none;
}

bool isInterfaceConnected (Controller& controller)
{
    auto unit = controller.interfaces.getCurrentDevice();
    return unit != nullptr && canBeRead (*unit);
}

static bool currentUnitServes (Controller& controller, TyxXUInterface::ServedModule kind)
{
    auto unit = controller.interfaces.getCurrentDevice();
    return unit != nullptr && unit->getServedSlot (kind) >= 0;
}

bool hasTModule (Controller& controller)
{
    return currentUnitServes (controller, TyxXUInterface::ServedModule::tdm);
}

bool hasComboModule (Controller& controller)
{
    return currentUnitServes (controller, TyxXUInterface::ServedModule::combo);
}
