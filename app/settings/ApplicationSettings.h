// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ChannelLayout.h"

#include <juce_data_structures/juce_data_structures.h>

/**
    The control panel's own settings: one "Settings" value tree that components bind to
    directly, stored in a properties file when the program quits and when the store is
    destroyed, and not in between.

    A settings file that cannot be read is moved aside (never overwritten) and the
    program starts from the defaults. A number outside its range (NumericProperties)
    reads as absent, so as its default, with one log line. Paths read from the file count only when they
    are absolute: use getPathSetting() and getRecentFiles() for them.

    Message thread only.
*/
class ApplicationSettings
{
public:
    /** Uses the file at getDefaultFile(), taking over getFormerDefaultFile(). */
    ApplicationSettings();

    /** Reads the given properties file if it exists, then adds the missing defaults.
        The file and its folder are created at the first save.

        When settingsFile does not exist but formerFile does, formerFile is read instead
        and the settings are saved into settingsFile from then on; formerFile is left
        as it is. */
    explicit ApplicationSettings (const juce::File& settingsFile, const juce::File& formerFile = {});

    /** Saves, then closes the file. */
    ~ApplicationSettings();

    /** Writes the tree into the file now, changed or not, atomically (AtomicFile):
        the file keeps its permissions and, when it is a symbolic link, the link's
        target is replaced and the link kept. A file without write permission for the
        user is left as it is. A failed write is logged and leaves the file as it was;
        the settings stay in memory. */
    juce::Result save();

    /** Why a save would fail now (the file is read-only for the user, or it, its
        folder or the nearest existing folder above is not writable); empty when
        nothing stands in its way. Nothing is written to find out. */
    juce::String getSaveProblem() const;

    /** The file's options: "VornTyx.xml" in the folder "Vorn", XML form. */
    static juce::PropertiesFile::Options getFileOptions();

    /** "Vorn/VornTyx.xml" in getUserConfigFolder(). */
    static juce::File getDefaultFile();

    /** ~/.config/Vorn/VornTyx.xml, where the settings were kept while XDG_CONFIG_HOME
        was not honoured; the first start that finds no file at getDefaultFile() reads
        this one. */
    static juce::File getFormerDefaultFile();

    /** "Vorn Tyx Control Panel" in getUserDocumentsFolder(). */
    static juce::File getDefaultLogFolder();

    /** $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (the framework
        knows only the latter). */
    static juce::File getUserConfigFolder();

    /** The folder that XDG_DOCUMENTS_DIR names in user-dirs.dirs of
        getUserConfigFolder() when it exists, else ~/Documents. */
    static juce::File getUserDocumentsFolder();

    /** The file or folder a setting names, such as "LastFolder" or "LastSessionFile..."; an
        empty File when it is absent or not an absolute path (a hand-edited file). */
    juce::File getPathSetting (const juce::Identifier& key) const;

    /** The absolute paths of "RecentFiles" (one per line), in their order. */
    juce::StringArray getRecentFiles() const;

    /** The path as a File when it is absolute, else an empty File. */
    static juce::File toAbsoluteFile (const juce::String& path);

    /** The one "Settings" tree; never replaced. */
    juce::ValueTree tree;

private:
    void load (const juce::File& settingsFile);
    void takeOver (const juce::File& formerFile, const juce::File& settingsFile);
    void addMissingDefaults();
    juce::String makeFileText() const;
    juce::String getReadOnlyMessage() const;

    std::unique_ptr<juce::PropertiesFile> file;

    // The settings file; the properties file holds none, so that it never reads one.
    juce::File path;

    // Set when an unreadable file could not be moved aside: then it is never written over.
    bool mustNotSave = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationSettings)
};

//==============================================================================
/** The settings key of the last session file of a unit model: "LastSessionFile"
    directly followed by the model name. */
juce::Identifier getLastSessionFileKey (const juce::String& modelName);

/** Makes sure "ChannelsTab" holds a display state per group, in layout order: the groups
    child (groupsType, "OutputGroups" or "InputGroups") is created when missing, each
    state (stateType) is shown expanded, gets a meter mode and a meter unit that its
    group's unit kind offers. States beyond the groups stay as they are. */
void ensureChannelGroupStates (juce::ValueTree channelsTab, const juce::Identifier& groupsType,
                               const juce::Identifier& stateType, const juce::Array<ChannelLayout::Group>& groups);

/** Copies the display states of a "ChannelsTab" loaded from a session file into a
    groups child of the settings, position by position, correcting values that the
    group cannot show. */
void restoreChannelGroupStates (juce::ValueTree groupsInSettings, const juce::ValueTree& loadedChannelsTab,
                                const juce::Array<ChannelLayout::Group>& groups);

/** "ChannelsTab"/"OutputGroups" of the settings tree; invalid when missing (nothing is created). */
juce::ValueTree getOutputGroupsTree (const juce::ValueTree& settings);

/** "ChannelsTab"/"InputGroups" of the settings tree; invalid when missing (nothing is created). */
juce::ValueTree getInputGroupsTree (const juce::ValueTree& settings);
