// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings/ApplicationSettings.h"
#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "tests/support/HostileXml.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A settings file in a fresh temporary folder, removed afterwards.
struct SettingsFolder : public ::testing::Test
{
    // Reads the file independently of ApplicationSettings, so a test sees what is on disk and not
    // what an object holds. Null means no file, no XML, another root element or no Settings value
    // with an element inside.
    std::unique_ptr<juce::XmlElement> readStoredSettings() const
    {
        auto doc = juce::parseXML (file);

        if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
            return {};

        // The document is destroyed on return, so the caller gets a copy of the element. A VALUE
        // that holds its text in an attribute has no child element and is passed over.
        for (auto* value : doc->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "Settings" && value->getFirstChildElement() != nullptr)
                return std::make_unique<juce::XmlElement> (*value->getFirstChildElement());

        return {};
    }

    // Puts a given Settings element into the surrounding document that readStoredSettings()
    // expects. A failed assertion ends only this helper; the test that called it goes on and is
    // marked as failed.
    void writeSettingsElement (const juce::String& settingsXml) const
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Settings\">" + settingsXml + "</VALUE>\n</PROPERTIES>\n"));
    }

    // The next two members are derived from this one, so the order of declaration matters. The
    // temporary path serves as a folder, and the destructor body removes it before the members are
    // destroyed.
    juce::TemporaryFile temporary;
    juce::File folder { temporary.getFile() };
    juce::File file { folder.getChildFile ("Vorn").getChildFile ("VornTyx.xml") };

    // Makes only the outer folder. The "Vorn" folder inside it is missing at first, so a test that
    // writes a file by hand creates it before.
    SettingsFolder() { folder.createDirectory(); }
    ~SettingsFolder() override { folder.deleteRecursively(); }
};

// Keeps the tree's own order, so a comparison with the result checks the order as well as the
// names.
juce::StringArray propertyNames (const juce::ValueTree& tree)
{
    juce::StringArray names;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add (tree.getPropertyName (i).toString());

    return names;
}
} // namespace

// The inner block matters: the file is absent while the object lives and is there once it has been
// destroyed, so the destructor is what writes it. The stored attributes are therefore checked
// after the block.
TEST_F (SettingsFolder, FirstStartWritesExactlyTheDefaults)
{
    const auto logFolder = ApplicationSettings::getDefaultLogFolder().getFullPathName();

    {
        ApplicationSettings settings (file);

        // One joined text checks three things together: which defaults exist, that there are no
        // others, and their order.
        EXPECT_EQ (propertyNames (settings.tree).joinIntoString (" "),
                   "ShowTrayIcon ShowMainWindowOnDeviceArrival DiagnosticLoggingEnabled ShowInverseUnits AutoFirmwareUpdate DiagnosticLoggingDirectory");
        EXPECT_EQ (settings.tree.getNumChildren(), 0);
        EXPECT_FALSE (file.exists()) << "nothing is written before the store saves";
    }

    auto stored = readStoredSettings();
    ASSERT_NE (stored, nullptr) << file.loadFileAsString();

    EXPECT_EQ (stored->getTagName(), "Settings");
    // Together with the six attributes below, this rules out an extra one that the single checks
    // would miss.
    EXPECT_EQ (stored->getNumAttributes(), 6);
    EXPECT_EQ (stored->getStringAttribute ("ShowTrayIcon"), "1");
    EXPECT_EQ (stored->getStringAttribute ("ShowMainWindowOnDeviceArrival"), "1");
    EXPECT_EQ (stored->getStringAttribute ("DiagnosticLoggingEnabled"), "0");
    EXPECT_EQ (stored->getStringAttribute ("ShowInverseUnits"), "1");
    EXPECT_EQ (stored->getStringAttribute ("AutoFirmwareUpdate"), "1");
    EXPECT_EQ (stored->getStringAttribute ("DiagnosticLoggingDirectory"), logFolder);
    EXPECT_EQ (stored->getNumChildElements(), 0);
}

// Covers a whole round trip: values from a file, defaults for what the file lacks, a change, and a
// second load. The file holds an OutputGroups list but no InputGroups, which the last expectation
// relies on.
TEST_F (SettingsFolder, StoredValuesSurviveLoadAndSave)
{
    writeSettingsElement ("<Settings ShowTrayIcon=\"0\" SelectedTab=\"TDM\" LastSessionFileTyx-A1=\"/home/u/a.Tyx-A1\">"
                          "<ChannelsTab><OutputGroups><OutputGroup Expanded=\"0\" MeterMode=\"1\" Units=\"2\"/></OutputGroups></ChannelsTab>"
                          "</Settings>");

    {
        ApplicationSettings settings (file);

        EXPECT_FALSE ((bool) settings.tree.getProperty (ids().ShowTrayIcon)) << "a stored value beats the default";
        EXPECT_TRUE ((bool) settings.tree.getProperty (ids().AutoFirmwareUpdate));
        EXPECT_EQ (settings.tree.getProperty (ids().SelectedTab).toString(), "TDM");
        EXPECT_EQ ((int) getOutputGroupsTree (settings.tree).getChild (0).getProperty (TEDS::ids().Units), 2);
        EXPECT_EQ (settings.tree.getType(), ids().Settings);

        // Changed without an explicit save, so the reload below shows that destroying the object
        // stores the change.
        settings.tree.setProperty (ids().LastFolder, "/home/u/firmware", nullptr);
    }

    // Must be made after the first object is gone; until then the file still has the old content.
    ApplicationSettings reloaded (file);

    EXPECT_FALSE ((bool) reloaded.tree.getProperty (ids().ShowTrayIcon));
    EXPECT_EQ (reloaded.tree.getProperty (getLastSessionFileKey ("Tyx-A1")).toString(), "/home/u/a.Tyx-A1");
    EXPECT_EQ (reloaded.tree.getProperty (ids().LastFolder).toString(), "/home/u/firmware");

    const auto state = getOutputGroupsTree (reloaded.tree).getChild (0);
    EXPECT_EQ (state.getType(), ids().OutputGroup);
    EXPECT_FALSE ((bool) state.getProperty (ids().Expanded));
    EXPECT_EQ ((int) state.getProperty (ids().MeterMode), 1);
    EXPECT_FALSE (getInputGroupsTree (reloaded.tree).isValid()) << "nothing is created by reading";
}

// 4294967297 is 2^32 + 1 and would become 1 if it were cut to 32 bits. A flag that cannot be read
// falls back to its default, while a group state loses the property, because it has no default at
// this point. Values that are valid, such as "true" and "0", must pass through unchanged.
TEST_F (SettingsFolder, NumbersOutOfRangeReadAsTheirDefaults)
{
    writeSettingsElement ("<Settings ShowTrayIcon=\"4294967297\" AutoFirmwareUpdate=\"abc\" DiagnosticLoggingEnabled=\"true\" "
                          "ShowInverseUnits=\"0\" ShowMainWindowOnDeviceArrival=\"2\" SelectedTab=\"7\">"
                          "<ChannelsTab><InputGroups><InputGroup Expanded=\"1\" MeterMode=\"4294967297\" Units=\"x\"/></InputGroups></ChannelsTab>"
                          "</Settings>");

    // Has to exist before the settings are loaded, since the message comes from the constructor.
    vorn::test::LogCapture log;
    ApplicationSettings settings (file);
    const auto& tree = settings.tree;

    // Cutting the number to 32 bits would also give true here, so the log text further down is
    // what shows that the value was refused.
    EXPECT_TRUE ((bool) tree[ids().ShowTrayIcon]);
    EXPECT_TRUE ((bool) tree[ids().AutoFirmwareUpdate]);
    EXPECT_TRUE ((bool) tree[ids().ShowMainWindowOnDeviceArrival]);
    EXPECT_TRUE ((bool) tree[ids().DiagnosticLoggingEnabled]) << "\"true\" is a flag";
    EXPECT_FALSE ((bool) tree[ids().ShowInverseUnits]);
    EXPECT_EQ (tree[ids().SelectedTab].toString(), "7") << "a text setting is no number";

    const auto state = getInputGroupsTree (tree).getChild (0);
    EXPECT_TRUE ((bool) state[ids().Expanded]);
    EXPECT_FALSE (state.hasProperty (ids().MeterMode));
    EXPECT_FALSE (state.hasProperty (TEDS::ids().Units));

    const auto lines = log.getLines();
    // All refused values share one message. They are listed in file order, the attributes of the
    // root first and those of the group after them.
    ASSERT_EQ (log.count ("Settings file "), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("ShowTrayIcon=\"4294967297\", AutoFirmwareUpdate=\"abc\", ShowMainWindowOnDeviceArrival=\"2\", "
                                                       "MeterMode=\"4294967297\", Units=\"x\""))
        << lines.joinIntoString ("\n");
}

// For each content the defaults apply, the bytes survive under a name ending in ".unreadable", and
// a new file takes the old place.
TEST_F (SettingsFolder, UnreadableFileIsKeptAside)
{
    struct Case
    {
        const char* name;
        juce::String content;
    };

    // The contents fail at different levels: nesting far beyond real use, no XML at all, XML that
    // stops early, a wrong root element, and a correct document whose Settings value is not XML.
    // The deep one also requires that loading comes back at all.
    const Case cases[] = {
        { "nested 100,000 deep", "<PROPERTIES><VALUE name=\"Settings\">" + juce::String::repeatedString ("<Settings>", 100000) + juce::String::repeatedString ("</Settings>", 100000) + "</VALUE></PROPERTIES>" },
        { "not XML", "ShowTrayIcon = 0\n" },
        { "cut off", "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"Settings\"><Settings ShowTr" },
        { "another document", "<html><body/></html>" },
        { "Settings value not XML", "<PROPERTIES><VALUE name=\"Settings\" val=\"ShowTrayIcon=0\"/></PROPERTIES>" },
    };

    for (const auto& c : cases)
    {
        // Each case starts with an empty folder, so the single ".unreadable" file counted below
        // belongs to this case.
        folder.deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // The explicit "\n" keeps the line ends as given; the JUCE default is "\r\n", and the
        // comparison with the kept file would then fail.
        ASSERT_TRUE (file.replaceWithText (c.content, false, false, "\n"));

        {
            ApplicationSettings settings (file);
            EXPECT_TRUE ((bool) settings.tree.getProperty (ids().ShowTrayIcon)) << c.name << ": defaults apply";
        }

        // Looked at after the block, when the object has been destroyed and the new file is in
        // place.
        const auto others = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable");
        ASSERT_EQ (others.size(), 1) << c.name;
        EXPECT_EQ (others[0].loadFileAsString(), c.content) << c.name << ": the original is kept whole";
        EXPECT_NE (readStoredSettings(), nullptr) << c.name << ": a fresh file is written";
    }
}

// A save must change the content and nothing else about the file. It is tried on a file with
// narrow permissions and then on a symbolic link to that same file.
TEST_F (SettingsFolder, SavesKeepTheFileWhatItIs)
{
    {
        // Creates the file, so that the permission change below has something to act on.
        ApplicationSettings first (file);
        ASSERT_TRUE (first.save().wasOk());
    }

    const auto path = file.getFullPathName();

    // A private file stays private.
    ASSERT_EQ (::chmod (path.toRawUTF8(), 0600), 0);

    {
        ApplicationSettings settings (file);
        // A real change, read back below, so a save that wrote nothing could not pass.
        settings.tree.setProperty (ids().SelectedTab, "Private", nullptr);
        ASSERT_TRUE (settings.save().wasOk());
    }

    struct stat st;
    ASSERT_EQ (::stat (path.toRawUTF8(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-id,
    // set-group-id and sticky.
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    EXPECT_EQ (readStoredSettings()->getStringAttribute ("SelectedTab"), "Private");

    // A link stays a link; what it points at gets the settings.
    const auto elsewhere = folder.getChildFile ("dotfiles").getChildFile ("VornTyx.xml");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());
    // Moving the file keeps its mode, so the last check can expect 0600 at the new place.
    ASSERT_TRUE (file.moveFileTo (elsewhere));
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), path.toRawUTF8()), 0);

    {
        ApplicationSettings settings (file);
        // Loading must follow the link, otherwise the value stored by the previous block would be
        // missing.
        EXPECT_EQ (settings.tree[ids().SelectedTab].toString(), "Private");
        settings.tree.setProperty (ids().SelectedTab, "Linked", nullptr);
        ASSERT_TRUE (settings.save().wasOk());
    }

    // Replacing the file by renaming another one onto its path would turn the link into a plain
    // file; this check and the next catch that.
    EXPECT_TRUE (file.isSymbolicLink());
    EXPECT_EQ (file.getLinkedTarget(), elsewhere);
    EXPECT_EQ (readStoredSettings()->getStringAttribute ("SelectedTab"), "Linked");
    ASSERT_EQ (::stat (elsewhere.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0600u);
}

TEST_F (SettingsFolder, LeftoversOfCutOffSavesAreRemoved)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto sibling = [this] (const char* name)
    { return file.getSiblingFile (name); };

    // Only once they are a minute old: a writer may still be at a young one.
    const auto make = [&] (const char* name, const char* text, bool old)
    {
        const auto f = sibling (name);
        ASSERT_TRUE (f.replaceWithText (text)) << name;

        if (old)
        {
            ASSERT_TRUE (f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2))) << name;
        }
    };

    // The framework's names of earlier builds, and the writer's own.
    const char* leftovers[] = { "VornTyx_temp1a2b3c4d.xml", "VornTyx_tempFFFFFFFF.xml", ".VornTyx.xml.tmp0123456789abcdef" };
    const char* young = ".VornTyx.xml.tmpfedcba9876543210";
    const char* others[] = { "VornTyx_template.xml", "VornTyx_temp.xml", "Other_temp1a2b.xml", "VornTyx_temp1a2b.txt", ".VornTyx.xml.tmp", ".Other.xml.tmp1234" };

    for (auto* name : leftovers)
        make (name, "<PROPERTIES>", true);

    for (auto* name : others)
        make (name, "keep", true);

    make (young, "<PROPERTIES>", false);

    {
        ApplicationSettings settings (file);

        for (auto* name : leftovers)
            EXPECT_FALSE (sibling (name).exists()) << name << " at the start";

        EXPECT_TRUE (sibling (young).exists());
        make (leftovers[2], "<PROPERTIES>", true);
        ASSERT_TRUE (settings.save().wasOk());
        EXPECT_FALSE (sibling (leftovers[2]).exists()) << "at a save";
    }

    for (auto* name : others)
        EXPECT_TRUE (sibling (name).exists()) << name;

    EXPECT_TRUE (sibling (young).exists());
}

TEST_F (SettingsFolder, HostileFilesAreKeptAsideAtOnce)
{
    const auto open = juce::String ("<PROPERTIES><VALUE name=\"Settings\"><Settings ShowTrayIcon=\"0\"");
    const auto close = juce::String ("</Settings></VALUE></PROPERTIES>");

    for (const auto& c : vorn::test::makeHostileXml (open, close))
    {
        folder.deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, "\n")) << c.name;

        std::optional<ApplicationSettings> settings;
        const auto seconds = vorn::test::secondsFor ([&]
                                                     { settings.emplace (file); });
        EXPECT_LT (seconds, vorn::test::hostileReadBoundSeconds) << c.name;

        // Refused: the defaults, and the file kept whole beside the new one.
        EXPECT_EQ ((bool) settings->tree[ids().ShowTrayIcon], c.refused) << c.name;
        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable");
        EXPECT_EQ (aside.size(), c.refused ? 1 : 0) << c.name;

        if (! c.refused)
        {
            EXPECT_EQ (settings->getRecentFiles().size(), 100000) << c.name;
        }

        settings.reset();

        if (c.refused && aside.size() == 1)
        {
            EXPECT_EQ (aside[0].loadFileAsString(), c.text) << c.name;
        }
    }
}

TEST_F (SettingsFolder, FilesOfEveryKindAreReadOnlyAsSettings)
{
    for (const auto& c : vorn::test::makeFilesOfEveryKind (vorn::test::settingsFileText))
    {
        SCOPED_TRACE (c.name);
        folder.deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (c.writeTo (file));

        std::optional<ApplicationSettings> settings (file);
        EXPECT_EQ ((bool) settings->tree[ids().ShowTrayIcon], c.refused);

        // Refused: kept whole beside the new one.
        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable");
        ASSERT_EQ (aside.size(), c.refused ? 1 : 0);

        EXPECT_TRUE (c.isIn (c.refused ? aside[0] : file));
    }
}

TEST_F (SettingsFolder, ManyKeysAreReadAndKeptInTime)
{
    // Keys the program does not use are kept as they are; there may be very many.
    juce::MemoryOutputStream text;
    text << "<PROPERTIES>";

    for (int i = 0; i < 300000; ++i)
        text << "<VALUE name=\"k" << i << "\" val=\"" << i << "\"/>";

    text << "<VALUE name=\"k7\" val=\"last\"/><VALUE name=\"Settings\"><Settings SelectedTab=\"Kept\"/></VALUE></PROPERTIES>";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text.toString()));

    const auto seconds = vorn::test::secondsFor ([&]
                                                 {
                                                     ApplicationSettings settings (file);
                                                     EXPECT_EQ (settings.tree[ids().SelectedTab].toString(), "Kept");
                                                     EXPECT_TRUE (settings.save().wasOk()); });
    EXPECT_LT (seconds, vorn::test::hostileReadBoundSeconds);

    const auto saved = file.loadFileAsString();
    EXPECT_TRUE (saved.contains ("<VALUE name=\"k299999\" val=\"299999\"/>"));
    EXPECT_TRUE (saved.contains ("<VALUE name=\"k7\" val=\"last\"/>"));
}

TEST_F (SettingsFolder, ReadOnlyFileIsLeftAsItIs)
{
    {
        ApplicationSettings first (file);
        first.tree.setProperty (ids().SelectedTab, "Before", nullptr);
        ASSERT_TRUE (first.save().wasOk());
    }

    const auto path = file.getFullPathName();
    ASSERT_EQ (::chmod (path.toRawUTF8(), 0400), 0);
    struct stat before;
    ASSERT_EQ (::stat (path.toRawUTF8(), &before), 0);
    const auto text = file.loadFileAsString();

    {
        vorn::test::LogCapture log;
        ApplicationSettings settings (file);
        EXPECT_EQ (settings.tree[ids().SelectedTab].toString(), "Before");

        // The start-up check and the save agree.
        const auto problem = settings.getSaveProblem();
        EXPECT_EQ (problem, "Settings file " + path + " is read-only: it is left as it is, and changes to the settings are not saved");

        settings.tree.setProperty (ids().SelectedTab, "After", nullptr);
        EXPECT_EQ (settings.save().getErrorMessage(), problem);
    }

    struct stat after;
    ASSERT_EQ (::stat (path.toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_mode & 07777, 0400u);
    EXPECT_EQ (file.loadFileAsString(), text);
    ::chmod (path.toRawUTF8(), 0600);
}

// Both cases use the immutable attribute, since plain permission bits would not stop a root user.
// Between prepare and undo there are only EXPECT checks: an ASSERT would leave the test early,
// with the attribute still set.
TEST_F (SettingsFolder, FailedSavesAreToldAndChangeNothing)
{
    struct Case
    {
        const char* name;
        // Returns false when the obstacle could not be set up, and the case is then skipped.
        std::function<bool (const juce::File& settingsFile)> prepare;
        std::function<void (const juce::File& settingsFile)> undo;
    };

    const auto chattr = [] (const char* flag, const juce::File& f)
    {
        juce::ChildProcess process;
        // Flag 0 asks for none of the output. The result is true only if the program started,
        // ended within 10 seconds and returned 0.
        return process.start (juce::StringArray { "chattr", flag, f.getFullPathName() }, 0) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    };

    // An immutable file can be neither written nor replaced. An immutable folder lets no entry be
    // added, removed or renamed, which also stops a temporary file beside the settings.
    const Case cases[] = {
        { "immutable file", [&] (const juce::File& f)
          { return chattr ("+i", f); },
          [&] (const juce::File& f)
          { chattr ("-i", f); } },
        { "immutable folder", [&] (const juce::File& f)
          { return chattr ("+i", f.getParentDirectory()); },
          [&] (const juce::File& f)
          { chattr ("-i", f.getParentDirectory()); } },
    };

    for (const auto& c : cases)
    {
        {
            // The file has to exist before it can be made immutable, and its text is the reference
            // for the comparison below.
            ApplicationSettings first (file);
            ASSERT_TRUE (first.save().wasOk()) << c.name;
        }

        const auto before = file.loadFileAsString();

        if (! c.prepare (file))
        {
            std::cout << c.name << ": not tried, chattr needs a privileged user on a file system that has it" << std::endl;
            // Nothing was changed, so undo is not needed. The case counts as not tried and not as
            // failed.
            continue;
        }

        {
            vorn::test::LogCapture log;
            ApplicationSettings settings (file);
            // The problem is known right after construction, before any save is asked for.
            EXPECT_TRUE (settings.getSaveProblem().startsWith ("Settings cannot be saved to " + file.getFullPathName())) << c.name;

            settings.tree.setProperty (ids().SelectedTab, "Lost", nullptr);
            const auto saved = settings.save();
            EXPECT_TRUE (saved.failed()) << c.name;
            EXPECT_TRUE (saved.getErrorMessage().startsWith ("Settings could not be saved to " + file.getFullPathName() + ": ")) << c.name;
            // The same text must reach the caller and the log.
            EXPECT_TRUE (log.getLines().contains (saved.getErrorMessage())) << c.name;
        }

        // Compared after the block, so the attempt also covers whatever the destructor does.
        EXPECT_EQ (file.loadFileAsString(), before) << c.name;
        // Must run before the next case and before the fixture deletes the folder, both of which
        // change these files.
        c.undo (file);
        // A save that failed must not leave its temporary file behind.
        EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0) << c.name;
    }

    // A folder that cannot be made.
    const auto blocked = folder.getChildFile ("plain").getChildFile ("VornTyx.xml");
    // A plain file where the parent folder should be makes creating that folder impossible for any
    // user, so this part runs without special rights.
    ASSERT_TRUE (blocked.getParentDirectory().replaceWithText ("a file"));
    ApplicationSettings settings (blocked);
    EXPECT_TRUE (settings.getSaveProblem().isNotEmpty());
    EXPECT_TRUE (settings.save().failed());
}

TEST_F (SettingsFolder, PathsThatCannotBeLookedAtAreToldAtTheStart)
{
    // Each reads as no file, so the settings start from the defaults, but the save
    // fails: the start says so while the user can still be told.
    const auto loopAt = [] (const juce::File& f)
    { return ::symlink (f.getFileName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; };

    struct Case
    {
        const char* name;
        juce::File settingsFile;
        juce::File link;
    };

    const Case cases[] = {
        { "a loop of links", folder.getChildFile ("Loop").getChildFile ("VornTyx.xml"), folder.getChildFile ("Loop").getChildFile ("VornTyx.xml") },
        { "below a loop of links", folder.getChildFile ("Looped").getChildFile ("VornTyx.xml"), folder.getChildFile ("Looped") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.link.getParentDirectory().createDirectory());
        ASSERT_TRUE (loopAt (c.link));

        vorn::test::LogCapture log;
        ApplicationSettings settings (c.settingsFile);
        EXPECT_TRUE (settings.getSaveProblem().startsWith ("Settings cannot be saved to " + c.settingsFile.getFullPathName() + ": ")) << settings.getSaveProblem();
        EXPECT_TRUE (settings.save().failed());
        EXPECT_TRUE (c.link.isSymbolicLink());
    }
}

// A valid document that merely lacks the Settings value is not damaged: the six defaults apply and
// no copy is put aside.
TEST_F (SettingsFolder, ReadableFileWithoutSettingsIsNotSetAside)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES/>"));

    {
        ApplicationSettings settings (file);
        EXPECT_EQ (settings.tree.getNumProperties(), 6);
    }

    // One file means just the settings file itself; a copy put aside would be the second.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

// A relative path would depend on the working directory, so it reads as no file at all, the same
// as an empty or absent setting.
TEST_F (SettingsFolder, PathsCountOnlyWhenAbsolute)
{
    ApplicationSettings settings (file);
    const auto key = getLastSessionFileKey ("Tyx-A1");

    const std::pair<const char*, const char*> cases[] = {
        { "/home/u/session.Tyx-A1", "/home/u/session.Tyx-A1" },
        { "session.Tyx-A1", "" },
        { "../etc/passwd", "" },
        { "", "" },
    };

    for (const auto& [stored, expected] : cases)
    {
        settings.tree.setProperty (key, stored, nullptr);
        // An empty juce::File has an empty path, so "" stands for no file.
        EXPECT_EQ (settings.getPathSetting (key).getFullPathName(), juce::String (expected)) << "stored '" << stored << "'";
    }

    EXPECT_EQ (settings.getPathSetting (ids().LastFolder), juce::File()) << "absent";

    settings.tree.setProperty (ids().RecentFiles, "/a/one.Tyx-A1\nrelative.Tyx-A1\n\n/b/two.Tyx-S2", nullptr);
    // The list is one text with a path per line. The relative and the empty line drop out and the
    // others keep their order.
    EXPECT_EQ (settings.getRecentFiles().joinIntoString ("|"), "/a/one.Tyx-A1|/b/two.Tyx-S2");
}

// The key is the fixed name followed by the given text, so an empty text gives the bare name.
TEST (ApplicationSettingsNames, LastSessionFileKey)
{
    EXPECT_EQ (getLastSessionFileKey ("").toString(), "LastSessionFile");
    EXPECT_EQ (getLastSessionFileKey ("Tyx-SA"), juce::Identifier ("LastSessionFileTyx-SA"));
}

//==============================================================================
namespace
{
// A home folder of its own, with XDG_CONFIG_HOME unset unless a case sets it.
struct UserFolders : public ::testing::Test
{
    // Declaration order counts here: home is made from the temporary path, and HOME is then set to
    // home.
    juce::TemporaryFile temporary;
    juce::File home { temporary.getFile() };
    vorn::test::ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    std::optional<vorn::test::ScopedEnvironment> configVariable;

    UserFolders()
    {
        home.createDirectory();
        // Every test starts without XDG_CONFIG_HOME, whatever the environment of the test run
        // holds.
        setConfigHome (nullptr);
    }

    ~UserFolders() override { home.deleteRecursively(); }

    void setConfigHome (const char* value)
    {
        // Ends the previous setting before the next begins, so the two do not overlap.
        configVariable.reset();
        configVariable.emplace ("XDG_CONFIG_HOME", value);
    }

    // The temporary folder has a new name each run; relative paths can be compared with fixed
    // texts.
    juce::String relativeToHome (const juce::File& f) const { return f.getRelativePathFrom (home); }
};
} // namespace

// XDG_CONFIG_HOME counts only as an absolute path. Unset, empty and relative all lead to ".config"
// in the home folder, and the former default file stays there in every case.
TEST_F (UserFolders, ConfigFolderIsXdgConfigHomeWhenAbsolute)
{
    // Kept as a std::string because the table below holds a bare pointer into it.
    const auto elsewhere = home.getChildFile ("elsewhere").getFullPathName().toStdString();

    struct Case
    {
        const char* configHome;
        const char* expected; // relative to the home folder
    };
    const Case cases[] = {
        { nullptr, ".config" },
        { "", ".config" },
        { "relative/config", ".config" }, // invalid, as if unset
        { elsewhere.c_str(), "elsewhere" },
    };

    for (const auto& c : cases)
    {
        // A null pointer cannot be shown as text, so the unset case gets a label of its own.
        SCOPED_TRACE (c.configHome == nullptr ? "(unset)" : c.configHome);
        setConfigHome (c.configHome);
        EXPECT_EQ (relativeToHome (ApplicationSettings::getUserConfigFolder()), c.expected);
        EXPECT_EQ (relativeToHome (ApplicationSettings::getDefaultFile()), juce::String (c.expected) + "/Vorn/VornTyx.xml");
        EXPECT_EQ (relativeToHome (ApplicationSettings::getFormerDefaultFile()), ".config/Vorn/VornTyx.xml");
    }
}

TEST_F (UserFolders, DocumentsFolderIsTheOneUserDirsNames)
{
    ASSERT_TRUE (home.getChildFile ("Dokumente").createDirectory());
    ASSERT_TRUE (home.getChildFile ("Desktop").createDirectory());
    ASSERT_TRUE (home.getChildFile ("Akten \"$1\" \\ 2024").createDirectory());
    ASSERT_TRUE (home.getChildFile ("a file").replaceWithText ("not a folder"));
    const auto absolute = home.getChildFile ("Dokumente").getFullPathName();

    struct Case
    {
        juce::String userDirs; // empty: no user-dirs.dirs
        const char* expected;  // relative to the home folder
    };
    const Case cases[] = {
        { "", "Documents" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Dokumente" },
        { "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"$HOME/Dokumente\"", "Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"" + absolute + "\"", "Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"", "Documents" }, // a folder that is not there
        { "XDG_DOCUMENTS_DIR=\"Dokumente\"", "Documents" },     // not a valid entry
        { "XDG_DOCUMENTS_DIR_OLD=\"$HOME/Dokumente\"", "Documents" },
        // As the shell that sources the file reads it, and xdg-user-dirs writes it.
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"  # set by hand", "Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Dokumente" }, // the last counts
        { "XDG_DOCUMENTS_DIR=\"$HOME/Akten \\\"\\$1\\\" \\\\ 2024\"", "Akten \"$1\" \\ 2024" },
        { "XDG_DOCUMENTS_DIR=\"\\$HOME/Dokumente\"", "Documents" }, // a folder named $HOME, relative
        { "XDG_DOCUMENTS_DIR=\"$HOME\"", "." },
        { "XDG_DOCUMENTS_DIR=\"$HOME/\"", "." },
        { "XDG_DOCUMENTS_DIR=$HOME/Dokumente", "Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente", "Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/a file\"", "Documents" },
        { "# " + juce::String::repeatedString ("x", 1024 * 1024) + "\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Documents" }, // past the limit
    };

    // The file is read from the configuration folder that XDG_CONFIG_HOME names.
    const auto configHome = home.getChildFile ("config").getFullPathName();
    setConfigHome (configHome.toRawUTF8());
    const auto userDirs = juce::File (configHome).getChildFile ("user-dirs.dirs");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.userDirs.substring (0, 200));
        userDirs.deleteFile();

        if (c.userDirs.isNotEmpty())
        {
            ASSERT_TRUE (userDirs.create() && userDirs.replaceWithText (c.userDirs + "\n"));
        }

        EXPECT_EQ (relativeToHome (ApplicationSettings::getUserDocumentsFolder()), c.expected);
        EXPECT_EQ (ApplicationSettings::getDefaultLogFolder(), ApplicationSettings::getUserDocumentsFolder().getChildFile ("Vorn Tyx Control Panel"));
    }

    // It is read at every start: what is not a file of lines there must not hold it.
    const std::pair<const char*, std::function<bool()>> notFiles[] = {
        { "FIFO", [&]
          { return ::mkfifo (userDirs.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "link to the zero device", [&]
          { return ::symlink ("/dev/zero", userDirs.getFullPathName().toRawUTF8()) == 0; } },
    };

    for (const auto& [name, make] : notFiles)
    {
        SCOPED_TRACE (name);
        userDirs.deleteFile();
        ASSERT_TRUE (make());
        EXPECT_EQ (relativeToHome (ApplicationSettings::getUserDocumentsFolder()), "Documents");
    }
}

// Follows SelectedTab through three stages: "TDM" is taken over from the former file, "Settings"
// is stored in the new one, and "TDM" is back once XDG_CONFIG_HOME is unset and the former path is
// the current one again.
TEST_F (UserFolders, SettingsMoveOnceFromTheFormerFolder)
{
    const auto former = home.getChildFile (".config/Vorn/VornTyx.xml");
    const auto formerText = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Settings\"><Settings SelectedTab=\"TDM\"/></VALUE>\n</PROPERTIES>\n");
    ASSERT_TRUE (former.create() && former.replaceWithText (formerText));
    // Read back instead of using formerText, because replaceWithText() writes "\r\n" line ends by
    // default.
    const auto formerBefore = former.loadFileAsString();

    const auto configHome = home.getChildFile ("xdg").getFullPathName();
    setConfigHome (configHome.toRawUTF8());
    const auto current = juce::File (configHome).getChildFile ("Vorn/VornTyx.xml");

    {
        ApplicationSettings settings;
        EXPECT_EQ (settings.tree["SelectedTab"].toString(), "TDM");
        EXPECT_FALSE (current.exists()) << "written only when the settings are saved";
        // The change is stored when the block ends, which creates the new file.
        settings.tree.setProperty ("SelectedTab", "Settings", nullptr);
    }

    ASSERT_TRUE (current.existsAsFile());
    EXPECT_EQ (former.loadFileAsString(), formerBefore) << "the former file is only read";

    // From now on the new file counts, whatever the former one says.
    EXPECT_EQ (ApplicationSettings().tree["SelectedTab"].toString(), "Settings");

    // Without XDG_CONFIG_HOME both are the same file: nothing to take over.
    setConfigHome (nullptr);
    // Also shows that the former file still holds its own value after the new one was written.
    EXPECT_EQ (ApplicationSettings().tree["SelectedTab"].toString(), "TDM");
}

// Unlike an unreadable current file, a former one is not renamed: it must still be at its path
// with the same text. The defaults then go to the new place.
TEST_F (UserFolders, UnreadableFormerFileIsLeftAlone)
{
    const auto former = home.getChildFile (".config/Vorn/VornTyx.xml");
    ASSERT_TRUE (former.create() && former.replaceWithText ("not a properties file"));
    const auto formerBefore = former.loadFileAsString();

    const auto configHome = home.getChildFile ("xdg").getFullPathName();
    setConfigHome (configHome.toRawUTF8());

    {
        ApplicationSettings settings;
        EXPECT_TRUE ((bool) settings.tree["ShowTrayIcon"]) << "starts from the defaults";
    }

    EXPECT_EQ (former.loadFileAsString(), formerBefore);
    // Written when the object above was destroyed.
    EXPECT_TRUE (juce::File (configHome).getChildFile ("Vorn/VornTyx.xml").existsAsFile());
}

//==============================================================================
namespace
{
// Only the unit kind differs between the groups of these tests; one channel is enough.
ChannelLayout::Group groupOfKind (int kind)
{
    ChannelLayout::Group g;
    g.channelCount = 1;
    g.unitKind = kind;
    return g;
}

juce::Array<ChannelLayout::Group> groupsOfKinds (std::initializer_list<int> kinds)
{
    juce::Array<ChannelLayout::Group> groups;

    for (auto k : kinds)
        groups.add (groupOfKind (k));

    return groups;
}

// States as "Expanded MeterMode Units" per state, "-" for an absent property, e.g. "1 0 -, 0 1 3".
juce::String describeStates (const juce::ValueTree& groups)
{
    // Lists the states in tree order, so one text shows their number, their order and which
    // properties are absent.
    juce::StringArray parts;

    for (const auto& state : groups)
    {
        juce::StringArray fields;

        // The keys are taken in the same order as in makeGroups(), so both use one notation.
        // Pointers avoid copying the identifiers.
        for (auto* key : { &ids().Expanded, &ids().MeterMode, &TEDS::ids().Units })
            fields.add (state.hasProperty (*key) ? juce::String ((int) state.getProperty (*key)) : "-");

        parts.add (fields.joinIntoString (" "));
    }

    return parts.joinIntoString (", ");
}

// The reverse of describeStates(): "0 1 2, 0 1 4" gives two states. An empty text has no tokens
// and gives a groups node without children.
juce::ValueTree makeGroups (const juce::Identifier& groupsType, const juce::Identifier& stateType, const juce::String& states)
{
    juce::ValueTree groups (groupsType);

    for (const auto& text : juce::StringArray::fromTokens (states, ",", ""))
    {
        // Trimmed first, because the blank after a comma would otherwise produce an empty first
        // field.
        const auto fields = juce::StringArray::fromTokens (text.trim(), false);
        juce::ValueTree state (stateType);
        int i = 0;

        for (auto* key : { &ids().Expanded, &ids().MeterMode, &TEDS::ids().Units })
        {
            if (fields[i] != "-")
                state.setProperty (*key, fields[i].getIntValue(), nullptr);
            // Counts for "-" too, so that the next key gets its own field.
            ++i;
        }

        groups.appendChild (state, nullptr);
    }

    return groups;
}
} // namespace

// Each group ends up with an expanded state whose unit fits its kind, while a stored meter mode is
// kept. A unit that does not fit becomes 1 for volts, 3 for amperes and 6 for digital or an
// unknown kind.
TEST (ChannelGroupStates, EnsureGivesEachGroupAFittingState)
{
    using namespace UnitKind;

    struct Case
    {
        const char* name;
        const char* stored; // nullptr: no groups child yet
        std::initializer_list<int> kinds;
        const char* expected;
    };

    // In "more states than groups", unit 3 does not fit volts and becomes 1, unit 5 fits digital
    // and stays, and the third state has no group and is not touched, so it even stays collapsed.
    // A new volts state gets no unit at all, shown as "-".
    const Case cases[] = {
        { "first rebuild", nullptr, { volts, amperes, digital }, "1 0 -, 1 0 3, 1 0 6" },
        { "empty groups child", "", { volts }, "1 0 -" },
        { "collapsed and moded states kept but expanded", "0 1 2, 0 1 4", { volts, amperes }, "1 1 2, 1 1 4" },
        { "mA on a volts group", "1 0 3", { volts }, "1 0 1" },
        { "mA on an amperes group", "1 0 3", { amperes }, "1 0 3" },
        { "V on an amperes group", "1 0 0", { amperes }, "1 0 3" },
        { "dBu on a digital group", "1 0 2", { digital }, "1 0 6" },
        { "unknown kind", "1 0 0", { 7 }, "1 0 6" },
        { "more states than groups", "0 1 3, 0 0 5, 0 1 3", { volts, digital }, "1 1 1, 1 0 5, 0 1 3" },
        { "more groups than states", "0 1 2", { volts, volts, amperes }, "1 1 2, 1 0 -, 1 0 3" },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree channelsTab (ids().ChannelsTab);

        if (c.stored != nullptr)
            channelsTab.appendChild (makeGroups (ids().OutputGroups, ids().OutputGroup, c.stored), nullptr);

        ensureChannelGroupStates (channelsTab, ids().OutputGroups, ids().OutputGroup, groupsOfKinds (c.kinds));

        const auto groups = channelsTab.getChildWithName (ids().OutputGroups);
        EXPECT_EQ (describeStates (groups), juce::String (c.expected)) << c.name;
        // The groups node is created when missing and reused when present, and nothing is added
        // for the inputs.
        EXPECT_EQ (channelsTab.getNumChildren(), 1) << c.name;

        for (const auto& state : groups)
            EXPECT_EQ (state.getType(), ids().OutputGroup) << c.name;
    }
}

// Differs from the ensure step: the expanded flag is copied as stored, and a unit that does not
// fit volts becomes 6, not 1. A meter mode out of range becomes 0, and an absent property leaves
// the current value.
TEST (ChannelGroupStates, RestoreCopiesWhatTheGroupCanShow)
{
    using namespace UnitKind;

    struct Case
    {
        const char* name;
        const char* current;
        const char* loaded; // nullptr: the loaded tab has no InputGroups child
        std::initializer_list<int> kinds;
        const char* expected;
    };

    // A state beyond the end of the layout is judged as digital: unit 5 is accepted, unit 1 is
    // refused and gives 6. States that the loaded list does not reach keep what they have.
    const Case cases[] = {
        { "plain copy", "1 0 1, 1 0 3", "0 1 2, 1 1 4", { volts, amperes }, "0 1 2, 1 1 4" },
        { "meter mode out of range", "1 1 1", "1 5 1", { volts }, "1 0 1" },
        { "mA on a volts group", "1 0 1", "1 0 3", { volts }, "1 0 6" },
        { "mA on an amperes group", "1 0 4", "1 0 3", { amperes }, "1 0 3" },
        { "missing properties keep their values", "1 1 2", "- - -", { volts }, "1 1 2" },
        { "loaded list shorter", "1 0 1, 1 0 3", "0 1 0", { volts, amperes }, "0 1 0, 1 0 3" },
        { "layout shorter: digital rules", "1 0 1, 1 0 6", "1 0 1, 1 0 5", { volts }, "1 0 1, 1 0 5" },
        { "layout shorter: volts unit refused", "1 0 1, 1 0 6", "1 0 1, 1 0 1", { volts }, "1 0 1, 1 0 6" },
        { "no loaded groups", "1 0 1", nullptr, { volts }, "1 0 1" },
    };

    for (const auto& c : cases)
    {
        auto current = makeGroups (ids().InputGroups, ids().InputGroup, c.current);
        juce::ValueTree loadedTab (ids().ChannelsTab);

        // With nullptr the tab holds only output groups, and the current states must stay as they
        // are.
        if (c.loaded != nullptr)
            loadedTab.appendChild (makeGroups (ids().InputGroups, ids().InputGroup, c.loaded), nullptr);

        // Output states of the file must not leak into the inputs.
        loadedTab.appendChild (makeGroups (ids().OutputGroups, ids().OutputGroup, "0 1 6, 0 1 6"), nullptr);

        restoreChannelGroupStates (current, loadedTab, groupsOfKinds (c.kinds));
        EXPECT_EQ (describeStates (current), juce::String (c.expected)) << c.name;
    }
}

// Meter mode and unit both start at 1, the value 2^32 + 1 would wrap to. The expected 0 and 6
// therefore show that the stored texts were read and refused, not wrapped.
TEST (ChannelGroupStates, RestoreReadsOnlyWholeNumbersInRange)
{
    auto current = makeGroups (ids().InputGroups, ids().InputGroup, "1 1 1");
    juce::ValueTree loadedTab (ids().ChannelsTab);
    juce::ValueTree loadedGroups (ids().InputGroups);
    loadedGroups.appendChild (juce::ValueTree (ids().InputGroup, { { ids().Expanded, "yes" },
                                                                   { ids().MeterMode, "4294967297" },
                                                                   { TEDS::ids().Units, "4294967297" } }),
                              nullptr);
    loadedTab.appendChild (loadedGroups, nullptr);

    // As a file holds them: texts that would wrap to 1 are unsupported values.
    restoreChannelGroupStates (current, loadedTab, groupsOfKinds ({ UnitKind::volts }));
    EXPECT_EQ (describeStates (current), "1 0 6");
}

// A default-made ValueTree is invalid. The first and third calls pass simply by returning; the
// second must leave valid current states unchanged when there is no loaded tab.
TEST (ChannelGroupStates, InvalidTreesAreLeftAlone)
{
    const auto groups = groupsOfKinds ({ UnitKind::volts });

    ensureChannelGroupStates ({}, ids().OutputGroups, ids().OutputGroup, groups);

    juce::ValueTree current = makeGroups (ids().InputGroups, ids().InputGroup, "1 0 1");
    restoreChannelGroupStates (current, {}, groups);
    restoreChannelGroupStates ({}, juce::ValueTree (ids().ChannelsTab), groups);
    EXPECT_EQ (describeStates (current), "1 0 1");
}
