// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/SessionDocument.h"

#include "app/Controller.h"
#include "app/settings/ApplicationSettings.h"
#include "device/AtomicFile.h"
#include "device/ExternalXml.h"
#include "ids/Ids.h"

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
