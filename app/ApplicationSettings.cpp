/*
 * Keeps the program's settings in one value tree, which is stored as an XML string under a single
 * key of a properties file. Construction reads the file into the tree and then fills in absent
 * defaults; destruction writes the tree back. A file that cannot be read is moved aside, or, if
 * that fails, saving is blocked for the rest of the run. The free functions below work on the
 * channel-group states under the tree's ChannelsTab child, matching states to groups by position.
 */
#include "app/ApplicationSettings.h"

#include "app/Ids.h"
#include "app/MeterUnit.h"
#include "device/ExternalXml.h"
#include "teds/TEDS.h"

namespace
{
// The meter unit a group starts with when its stored one does not fit its kind.
int getDefaultUnit (int unitKind)
{
    // Digital and unknown kinds both fall to the last branch.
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
    // A state can have no group at its position: with two groups, index 2 counts as digital.
    return juce::isPositiveAndBelow (index, groups.size()) ? groups.getReference (index).unitKind
                                                           : (int) UnitKind::digital;
}

bool offersUnit (int unitKind, int unit)
{
    return ChannelLayout::getSupportedUnits (unitKind).contains (unit);
}

juce::ValueTree getGroupsTree (const juce::ValueTree& settings, const juce::Identifier& groupsType)
{
    // A missing ChannelsTab gives an invalid tree, whose own child lookup is invalid too, so
    // callers need only test the result. Nothing is created here.
    return settings.getChildWithName (ids().ChannelsTab).getChildWithName (groupsType);
}
} // namespace

//==============================================================================
ApplicationSettings::ApplicationSettings()
    : ApplicationSettings (getDefaultFile())
{
}

ApplicationSettings::ApplicationSettings (const juce::File& settingsFile)
    : tree (ids().Settings)
{
    // The order matters: copying the stored tree replaces all properties, so defaults set earlier
    // would be lost.
    load (settingsFile);
    addMissingDefaults();
}

ApplicationSettings::~ApplicationSettings()
{
    // Must come before the reset, because save() does nothing once the file object is gone.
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
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (options.folderName)
        .getChildFile (options.applicationName + "." + options.filenameSuffix);
}

juce::File ApplicationSettings::getDefaultLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Vorn Tyx Control Panel");
}

void ApplicationSettings::load (const juce::File& settingsFile)
{
    const auto options = getFileOptions();

    // The properties file parses what it finds: a file nested deep enough would
    // overflow the parser's stack at every start, so it is looked at first.
    const auto readable = ! settingsFile.exists() || ExternalXml::readFile (settingsFile).has_value();
    // An unreadable file is replaced by an empty path, so the properties file has nothing to
    // parse.
    file = std::make_unique<juce::PropertiesFile> (readable ? settingsFile : juce::File(), options);

    const auto stored = file->getValue (ids().Settings.toString());
    std::unique_ptr<juce::XmlElement> xml;

    if (stored.isNotEmpty())
        xml = juce::parseXML (stored);

    // A first run has no file and an empty value, which counts as success and leaves the tree
    // empty for the defaults. A value that is present but does not parse as XML is treated like an
    // unreadable file.
    if (readable && file->isValidFile() && (stored.isEmpty() || xml != nullptr))
    {
        // Copies into the existing tree instead of assigning a new one, so handles and listeners
        // already on it stay attached.
        if (xml != nullptr)
            tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

        return;
    }

    // Unreadable: keep what the user had rather than write over it at the next save.
    const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable").getNonexistentSibling (false);

    // The name found above is not yet in use, so a file set aside earlier is kept as well. Once
    // the move succeeds the original path is free, and the properties file opened there starts
    // empty.
    if (settingsFile.moveFileTo (aside))
    {
        juce::Logger::writeToLog ("Settings file " + settingsFile.getFullPathName() + " could not be read; kept as " + aside.getFullPathName());
        file = std::make_unique<juce::PropertiesFile> (settingsFile, options);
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

    // Tests presence, not value: a stored false for ShowTrayIcon stays false.
    for (const auto& [key, value] : defaults)
        if (! tree.hasProperty (*key))
            tree.setProperty (*key, value, nullptr);
}

void ApplicationSettings::save()
{
    // Returning before setValue() also leaves the properties file without a pending change that it
    // would write on its own when destroyed.
    if (file == nullptr || mustNotSave)
        return;

    // The tree's XML becomes a text value inside another XML file, hence one line and no header.
    if (auto xml = tree.createXml())
        file->setValue (ids().Settings.toString(), xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    file->save();
}

juce::File ApplicationSettings::toAbsoluteFile (const juce::String& path)
{
    // Empty or relative text gives an empty File, which callers take as no usable path: "logs" is
    // refused, while " /tmp/a " becomes /tmp/a.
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

    // One path per line; blank and relative lines are dropped, while order and duplicates are
    // kept.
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
    // The prefix keeps the identifier non-empty even when the model name is empty.
    return juce::Identifier ("LastSessionFile" + modelName);
}

// Makes sure each group has a state at its own index. The tree is passed by value but shares its
// data with the caller's, so the changes land in the settings. States beyond the last group are
// left alone.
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

        // A missing unit is tested as 0. A stored unit survives only if the group's present kind
        // offers it, so a group that changed from digital to volts does not keep a unit volts
        // lacks.
        if (! offersUnit (kind, state.getProperty (units, 0)))
            state.setProperty (units, getDefaultUnit (kind), nullptr);

        // A new state is added only after its properties are set, so listeners see it complete. It
        // lands at index i, since getChild() fails only past the end.
        if (! state.getParent().isValid())
            states.appendChild (state, nullptr);
    }
}

// Overwrites existing states with loaded ones, position by position. It adds no states, so they
// must exist beforehand, as ensureChannelGroupStates() provides; properties absent from the loaded
// state keep their present value.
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

        // Children are contiguous, so no later index can have a loaded state either.
        if (! loaded.isValid())
            break;

        // Values read from XML arrive as text; the cast stores a real bool.
        if (loaded.hasProperty (ids().Expanded))
            state.setProperty (ids().Expanded, (bool) loaded.getProperty (ids().Expanded), nullptr);

        if (loaded.hasProperty (ids().MeterMode))
        {
            const int mode = loaded.getProperty (ids().MeterMode);
            // Only 0 and 1 are accepted; a loaded 3 becomes 0.
            state.setProperty (ids().MeterMode, (mode == 0 || mode == 1) ? mode : 0, nullptr);
        }

        if (loaded.hasProperty (units))
        {
            const int unit = loaded.getProperty (units);
            state.setProperty (units, offersUnit (getUnitKindAt (groups, i), unit) ? unit : (int) MeterUnit::dBFS, nullptr);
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
