// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings/ApplicationSettings.h"

#include "app/session/MeterUnit.h"
#include "app/session/NumericProperties.h"
#include "device/AtomicFile.h"
#include "device/ExternalFile.h"
#include "device/ExternalXml.h"
#include "ids/Ids.h"
#include "teds/TEDS.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The meter unit a group starts with when its stored one does not fit its kind.
int getDefaultUnit (int unitKind)
{
    switch (unitKind)
    {
        case UnitKind::volts:
            return MeterUnit::dBV;
        case UnitKind::amperes:
            return MeterUnit::milliamps;
        default:
            return MeterUnit::dBFS;
    }
}

int getUnitKindAt (const juce::Array<ChannelLayout::Group>& groups, int index)
{
    return juce::isPositiveAndBelow (index, groups.size()) ? groups.getReference (index).unitKind
                                                           : (int) UnitKind::digital;
}

bool offersUnit (int unitKind, int unit)
{
    return ChannelLayout::getSupportedUnits (unitKind).contains (unit);
}

juce::ValueTree getGroupsTree (const juce::ValueTree& settings, const juce::Identifier& groupsType)
{
    return settings.getChildWithName (ids().ChannelsTab).getChildWithName (groupsType);
}

// The stored "Settings" element (null when the file holds none). readable is false for a
// file that is not a properties file or whose "Settings" value is not XML.
std::unique_ptr<juce::XmlElement> readStoredSettings (juce::PropertiesFile& file, bool& readable)
{
    const auto stored = file.getValue (ids().Settings.toString());
    std::unique_ptr<juce::XmlElement> xml;

    if (stored.isNotEmpty())
        xml = ExternalXml::parse (stored);

    readable = file.isValidFile() && (stored.isEmpty() || xml != nullptr);
    return xml;
}

// Fills the properties with what the file holds, in the framework's XML form of a
// properties file, read by the one reader of outside files: the framework's own load
// parses with a parser that a hostile file can crash. False when the file is there
// but is not such a file (a missing file is an empty one).
bool readPropertiesFile (const juce::File& settingsFile, juce::PropertiesFile& into)
{
    if (! settingsFile.exists())
        return true;

    const auto doc = ExternalXml::readFile (settingsFile);

    if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
        return false;

    // As the framework takes them: a value that is XML is its first child element, and
    // the last of a key counts. Gathered first: setting them one by one looks for each
    // key among all the others.
    std::map<juce::String, juce::String> values;

    for (auto* value : doc->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");

        if (name.isEmpty())
            continue;

        auto* child = value->getFirstChildElement();
        values[name] = child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                        : value->getStringAttribute ("val");
    }

    into.getAllProperties().addMap (values);
    return true;
}

// What a settings file holds, with numbers out of range read as absent: the
// default, where there is one.
juce::ValueTree checkStoredSettings (const juce::XmlElement& xml, const juce::File& settingsFile)
{
    // The tree keeps its own type whatever the element's name.
    juce::ValueTree read (ids().Settings);
    read.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);

    juce::StringArray refused;
    auto checked = NumericProperties::checkTree (read, {}, refused);

    if (! refused.isEmpty())
        juce::Logger::writeToLog ("Settings file " + settingsFile.getFullPathName() + ": values out of range read as their defaults: " + refused.joinIntoString (", "));

    return checked;
}

// The value of a line of user-dirs.dirs as the shell that sources the file reads it:
// "$HOME/Documents" or an absolute path in double quotes, where a backslash takes the
// next character as it stands (xdg-user-dirs writes "\$", "\"" and "\\" so) and what
// follows the closing quote, a comment say, is no part of it. "$HOME" counts only as
// the value's start, as the shell takes it. A value without quotes stands as it is.
juce::File parseUserDir (const juce::String& value)
{
    auto rest = value.trim();
    const auto quoted = rest.startsWithChar ('"');

    if (quoted)
        rest = rest.substring (1);

    juce::String path;

    if (rest == "$HOME" || rest.startsWith ("$HOME/") || rest.startsWith ("$HOME\""))
    {
        path = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        rest = rest.substring (5);
    }

    if (! quoted)
        return ApplicationSettings::toAbsoluteFile (path + rest);

    for (auto p = rest.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        if (c == '"')
            break;

        if (c == '\\' && ! p.isEmpty())
            c = p.getAndAdvance();

        path += c;
    }

    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The folder a key of user-dirs.dirs names; as in the shell, the key's last line counts.
juce::File readUserDir (const juce::File& userDirsFile, const juce::String& key)
{
    // Read at every start: a FIFO or a device under its name must not hold it. Such a
    // file has a few lines.
    constexpr juce::int64 maxBytes = 1024 * 1024;
    const auto contents = ExternalFile::read (userDirsFile, maxBytes);
    juce::File folder;

    for (const auto& line : juce::StringArray::fromLines (contents.bytes.toString()))
    {
        const auto trimmed = line.trim();

        if (trimmed.upToFirstOccurrenceOf ("=", false, false).trim() == key)
            folder = parseUserDir (trimmed.fromFirstOccurrenceOf ("=", false, false));
    }

    return folder;
}
} // namespace

//==============================================================================
ApplicationSettings::ApplicationSettings()
    : ApplicationSettings (getDefaultFile(), getFormerDefaultFile())
{
}

ApplicationSettings::ApplicationSettings (const juce::File& settingsFile, const juce::File& formerFile)
    : tree (ids().Settings)
{
    if (! settingsFile.exists() && formerFile != juce::File() && formerFile != settingsFile && formerFile.existsAsFile())
        takeOver (formerFile, settingsFile);
    else
        load (settingsFile);

    addMissingDefaults();
}

ApplicationSettings::~ApplicationSettings()
{
    save();
    file.reset();
}

juce::PropertiesFile::Options ApplicationSettings::getFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "VornTyx";
    options.filenameSuffix = "xml";
    options.folderName = "Vorn";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::File ApplicationSettings::getDefaultFile()
{
    const auto options = getFileOptions();

    // The framework's own default on Linux is a folder in the home directory; settings
    // belong in the user's configuration folder.
    return getUserConfigFolder()
        .getChildFile (options.folderName)
        .getChildFile (options.applicationName + "." + options.filenameSuffix);
}

juce::File ApplicationSettings::getFormerDefaultFile()
{
    const auto options = getFileOptions();
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config")
        .getChildFile (options.folderName)
        .getChildFile (options.applicationName + "." + options.filenameSuffix);
}

juce::File ApplicationSettings::getDefaultLogFolder()
{
    return getUserDocumentsFolder().getChildFile ("Vorn Tyx Control Panel");
}

juce::File ApplicationSettings::getUserConfigFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and counts as unset.
    const auto configured = toAbsoluteFile (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));

    if (configured != juce::File())
        return configured;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

juce::File ApplicationSettings::getUserDocumentsFolder()
{
    const auto configured = readUserDir (getUserConfigFolder().getChildFile ("user-dirs.dirs"), "XDG_DOCUMENTS_DIR");

    if (configured.isDirectory())
        return configured;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
}

void ApplicationSettings::takeOver (const juce::File& formerFile, const juce::File& settingsFile)
{
    // Only read: the former file stays as it was, for a copy of the program that still uses it.
    {
        juce::PropertiesFile former (juce::File(), getFileOptions());
        bool readable = readPropertiesFile (formerFile, former);

        if (readable)
            if (auto xml = readStoredSettings (former, readable))
                tree.copyPropertiesAndChildrenFrom (checkStoredSettings (*xml, formerFile), nullptr);

        juce::Logger::writeToLog ("Settings file " + formerFile.getFullPathName() + (readable ? " read" : " could not be read") + "; settings are kept in " + settingsFile.getFullPathName() + " from now on");
    }

    path = settingsFile;
    file = std::make_unique<juce::PropertiesFile> (juce::File(), getFileOptions());
}

void ApplicationSettings::load (const juce::File& settingsFile)
{
    const auto options = getFileOptions();
    AtomicFile::removeStaleTemporaryFiles (settingsFile, true);

    // The properties file is given no file of its own, so that it never parses one; it
    // holds what is read here and is written by save().
    path = settingsFile;
    file = std::make_unique<juce::PropertiesFile> (juce::File(), options);

    bool readable = readPropertiesFile (settingsFile, *file);
    const auto xml = readable ? readStoredSettings (*file, readable) : nullptr;

    if (readable)
    {
        if (xml != nullptr)
            tree.copyPropertiesAndChildrenFrom (checkStoredSettings (*xml, settingsFile), nullptr);

        return;
    }

    // Unreadable: keep what the user had rather than write over it at the next save.
    file = std::make_unique<juce::PropertiesFile> (juce::File(), options);
    const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable").getNonexistentSibling (false);

    if (settingsFile.moveFileTo (aside))
    {
        juce::Logger::writeToLog ("Settings file " + settingsFile.getFullPathName() + " could not be read; kept as " + aside.getFullPathName());
    }
    else
    {
        juce::Logger::writeToLog ("Settings file " + settingsFile.getFullPathName() + " could not be read; it will not be overwritten");
        mustNotSave = true;
    }
}

void ApplicationSettings::addMissingDefaults()
{
    const std::pair<const juce::Identifier*, juce::var> defaults[] = {
        { &ids().ShowTrayIcon, true },
        { &ids().ShowMainWindowOnDeviceArrival, true },
        { &ids().DiagnosticLoggingEnabled, false },
        { &ids().ShowInverseUnits, true },
        { &ids().AutoFirmwareUpdate, true },
        { &ids().DiagnosticLoggingDirectory, getDefaultLogFolder().getFullPathName() },
    };

    for (const auto& [key, value] : defaults)
        if (! tree.hasProperty (*key))
            tree.setProperty (*key, value, nullptr);
}

juce::Result ApplicationSettings::save()
{
    if (file == nullptr || mustNotSave)
        return juce::Result::ok();

    if (auto xml = tree.createXml())
        file->setValue (ids().Settings.toString(), xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    // Written here, never by the framework's own save (which widens the mode and
    // replaces a link), neither now nor from its timer or destructor.
    file->setNeedsToBeSaved (false);

    const auto target = AtomicFile::getWriteTarget (path);

    const auto fail = [&] (const juce::String& message)
    {
        juce::Logger::writeToLog (message);
        return juce::Result::fail (message);
    };

    if (AtomicFile::isReadOnlyForUser (target))
        return fail (getReadOnlyMessage());

    if (const auto created = target.getParentDirectory().createDirectory(); created.failed())
        return fail ("Settings could not be saved to " + path.getFullPathName() + ": " + created.getErrorMessage());

    if (const auto written = AtomicFile::write (target, makeFileText()); written.failed())
        return fail ("Settings could not be saved to " + path.getFullPathName() + ": " + written.getErrorMessage());

    return juce::Result::ok();
}

juce::String ApplicationSettings::getSaveProblem() const
{
    if (file == nullptr || mustNotSave)
        return {};

    // The file must be writable where it is, and its folder too (the new file is
    // put in place from there); a missing folder needs the nearest one that exists.
    const auto target = AtomicFile::getWriteTarget (path);

    if (AtomicFile::isReadOnlyForUser (target))
        return getReadOnlyMessage();

    const auto problem = [this] (const juce::File& f, int error)
    { return "Settings cannot be saved to " + path.getFullPathName() + ": " + f.getFullPathName() + ": " + juce::String (std::strerror (error)); };

    // A path that cannot be looked at (a loop of links, a folder on the way that may not
    // be searched) reads as no file, but the save refuses it.
    struct stat st;

    if (::stat (target.getFullPathName().toRawUTF8(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
        return problem (target, errno);

    auto folder = target.getParentDirectory();

    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    if (! folder.isDirectory())
        return problem (folder, ENOTDIR);

    for (const auto& f : { target, folder })
        if (f.exists() && ::access (f.getFullPathName().toRawUTF8(), W_OK) != 0)
            return problem (f, errno);

    return {};
}

juce::String ApplicationSettings::getReadOnlyMessage() const
{
    return "Settings file " + path.getFullPathName() + " is read-only: it is left as it is, and changes to the settings are not saved";
}

juce::String ApplicationSettings::makeFileText() const
{
    // The framework's XML form of a properties file: one "VALUE" per key, a value that
    // is XML as its child element, any other in "val".
    juce::XmlElement doc ("PROPERTIES");
    const auto& values = file->getAllProperties();

    // Last first: prepending takes one step, appending a walk along the children.
    for (int i = values.size(); --i >= 0;)
    {
        auto* e = new juce::XmlElement ("VALUE");
        doc.prependChildElement (e);
        e->setAttribute ("name", values.getAllKeys()[i]);
        const auto& value = values.getAllValues()[i];

        if (auto child = value.trimStart().startsWithChar ('<') ? ExternalXml::parse (value) : nullptr)
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", value);
    }

    return doc.toString();
}

juce::File ApplicationSettings::toAbsoluteFile (const juce::String& path)
{
    const auto trimmed = path.trim();
    return juce::File::isAbsolutePath (trimmed) ? juce::File (trimmed) : juce::File();
}

juce::File ApplicationSettings::getPathSetting (const juce::Identifier& key) const
{
    return toAbsoluteFile (tree.getProperty (key).toString());
}

juce::StringArray ApplicationSettings::getRecentFiles() const
{
    juce::StringArray paths;

    for (const auto& line : juce::StringArray::fromLines (tree.getProperty (ids().RecentFiles).toString()))
    {
        const auto f = toAbsoluteFile (line);

        if (f != juce::File())
            paths.add (f.getFullPathName());
    }

    return paths;
}

//==============================================================================
juce::Identifier getLastSessionFileKey (const juce::String& modelName)
{
    return juce::Identifier ("LastSessionFile" + modelName);
}

void ensureChannelGroupStates (juce::ValueTree channelsTab, const juce::Identifier& groupsType,
                               const juce::Identifier& stateType, const juce::Array<ChannelLayout::Group>& groups)
{
    if (! channelsTab.isValid())
        return;

    auto states = channelsTab.getChildWithName (groupsType);

    if (! states.isValid())
    {
        states = juce::ValueTree (groupsType);
        channelsTab.appendChild (states, nullptr);
    }

    const auto& units = TEDS::ids().Units;

    for (int i = 0; i < groups.size(); ++i)
    {
        auto state = states.getChild (i);

        if (! state.isValid())
            state = juce::ValueTree (stateType);

        // Every rebuild shows all groups expanded.
        state.setProperty (ids().Expanded, true, nullptr);

        if (! state.hasProperty (ids().MeterMode))
            state.setProperty (ids().MeterMode, 0, nullptr);

        const auto kind = groups.getReference (i).unitKind;

        if (! offersUnit (kind, state.getProperty (units, 0)))
            state.setProperty (units, getDefaultUnit (kind), nullptr);

        if (! state.getParent().isValid())
            states.appendChild (state, nullptr);
    }
}

void restoreChannelGroupStates (juce::ValueTree groupsInSettings, const juce::ValueTree& loadedChannelsTab,
                                const juce::Array<ChannelLayout::Group>& groups)
{
    if (! groupsInSettings.isValid() || ! loadedChannelsTab.isValid())
        return;

    const auto loadedGroups = loadedChannelsTab.getChildWithName (groupsInSettings.getType());

    if (! loadedGroups.isValid())
        return;

    const auto& units = TEDS::ids().Units;

    for (int i = 0; i < groupsInSettings.getNumChildren(); ++i)
    {
        auto state = groupsInSettings.getChild (i);
        const auto loaded = loadedGroups.getChild (i);

        if (! loaded.isValid())
            break;

        // Texts of a file count only as whole numbers in range; any other is unsupported.
        const auto take = [&loaded, &state] (const juce::Identifier& property)
        { return NumericProperties::check (state.getType(), property, loaded.getProperty (property)); };

        if (loaded.hasProperty (ids().Expanded))
            if (const auto expanded = take (ids().Expanded))
                state.setProperty (ids().Expanded, *expanded, nullptr);

        if (loaded.hasProperty (ids().MeterMode))
        {
            const auto mode = take (ids().MeterMode);
            state.setProperty (ids().MeterMode, mode ? (int) *mode : 0, nullptr);
        }

        if (loaded.hasProperty (units))
        {
            const auto unit = take (units);
            state.setProperty (units, unit && offersUnit (getUnitKindAt (groups, i), *unit) ? (int) *unit : (int) MeterUnit::dBFS, nullptr);
        }
    }
}

juce::ValueTree getOutputGroupsTree (const juce::ValueTree& settings)
{
    return getGroupsTree (settings, ids().OutputGroups);
}

juce::ValueTree getInputGroupsTree (const juce::ValueTree& settings)
{
    return getGroupsTree (settings, ids().InputGroups);
}
