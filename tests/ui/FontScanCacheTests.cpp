// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ScopedEnvironment.h"
#include "ui/look/FontScanCache.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Checks that a FontScanCache yields the same look as a full font scan and that it is refused once
// it stops matching. Some tests start a helper program in its "plain", "build" and "use" modes and
// compare the printed lines; others call the cache directly on copies of DejaVu fonts in a
// temporary folder. The direct tests mostly take a description of the fonts, rebuild with a choice
// holding it, change something and ask for the valid faces again, where an empty juce::File means
// there are none. The fixture points the home and XDG variables into that temporary folder, so
// both the test process and the children it starts work there.
const juce::File dejaVu ("/usr/share/fonts/truetype/dejavu");

class FontScanCacheTest : public ::testing::Test
{
protected:
    // A juce::TemporaryFile only picks an unused path, so the folder itself has to be made here
    // before a test puts anything in it.
    void SetUp() override { root.getFile().createDirectory(); }
    // The TemporaryFile's own clean-up cannot remove a folder that still has contents, so the
    // whole tree is deleted first.
    void TearDown() override { root.getFile().deleteRecursively(); }

    juce::File folder (const char* name) const { return root.getFile().getChildFile (name); }

    /** Starts the child in a mode on the cache folder; its output, and its exit status. */
    int runChild (const char* mode, juce::String& output) const
    {
        juce::ChildProcess child;

        // A child that could not be started gives -1, which no caller takes for the 0 of a
        // successful run.
        if (! child.start (juce::StringArray { VORN_FONT_LOOK_CHILD, mode, folder ("cache").getFullPathName() }, juce::ChildProcess::wantStdOut))
            return -1;

        // Reading comes before waiting: it goes on until the child closes its output, so a child
        // with much to print cannot get stuck on a full pipe. The time limit below therefore
        // covers only the end of the process, not its printing.
        output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return (int) child.getExitCode();
    }

    /** The look after a full scan and through the cache the next start made: the same. */
    void expectTheSameLook (const char* what) const
    {
        SCOPED_TRACE (what);
        juce::String plain, built, used;
        // The order matters: "plain" gives the reference, "build" leaves a cache in the folder,
        // and "use" has to find that cache. A failed ASSERT leaves only this helper, so a test
        // calling it goes on with its next statement.
        ASSERT_EQ (runChild ("plain", plain), 0);
        ASSERT_EQ (runChild ("build", built), 0) << built;
        ASSERT_EQ (runChild ("use", used), 0) << "the cache it made was not used";

        auto plainLines = juce::StringArray::fromLines (plain);
        auto usedLines = juce::StringArray::fromLines (used);
        // Without a lower bound, two empty outputs would compare as equal; it also ensures that
        // the lines indexed below exist.
        ASSERT_GT (plainLines.size(), 20);
        ASSERT_EQ (plainLines.size(), usedLines.size());

        // The environment as it was, for the children of the program.
        const auto before = plainLines[0].fromLastOccurrenceOf (" before ", false, false);
        // The first line names the variable's value twice, now and before. Taking the text after
        // the last " before " and building the line from it makes both agree: "JUCE_FONT_PATH /a
        // before /a" passes, while "JUCE_FONT_PATH /b before /a" fails, as it is rebuilt with /a
        // twice.
        EXPECT_EQ (plainLines[0], "JUCE_FONT_PATH " + before + " before " + before);
        EXPECT_EQ (usedLines[0], plainLines[0]);

        // Fewer files, or as many when every one holds a default family.
        EXPECT_LE (usedLines[1].getTrailingIntValue(), plainLines[1].getTrailingIntValue());
        std::cout << what << ": " << plainLines[1] << " after a full scan, " << usedLines[1] << " through the cache" << std::endl;

        for (int i = 2; i < plainLines.size(); ++i)
            EXPECT_EQ (usedLines[i], plainLines[i]) << "line " << i;
    }

    /** A choice of families, each with its styles given as one text split at "|". */
    static FontScanCache::Choice choiceOf (const juce::StringArray& families, const juce::StringArray& styles, const juce::String& fonts)
    {
        FontScanCache::Choice choice;
        choice.families = families;
        choice.fonts = fonts;

        // The entry at an index belongs to the family at the same index. "Book|Bold" becomes the
        // two styles Book and Bold, and an empty text becomes an empty list, which is how a family
        // without faces is written. The empty quote set keeps quote characters as plain text.
        for (const auto& s : styles)
            choice.styles.add (juce::StringArray::fromTokens (s, "|", ""));

        return choice;
    }

    // Copies under the same file name, replacing a file already there; false when the source is
    // missing or the copy fails, so callers can assert on it.
    static bool copyFont (const char* name, const juce::File& to)
    {
        return dejaVu.getChildFile (name).copyFileTo (to.getChildFile (name));
    }

    // Has to stay the first member: home is derived from it, and the variables below from home,
    // and members are initialised in the order they are declared.
    juce::TemporaryFile root;
    const juce::File home { root.getFile().getChildFile ("home") };
    // Set while the fixture is constructed, so before SetUp and the test body, and inherited by
    // the child processes a test starts.
    vorn::test::ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment configVariable { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment dataVariable { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment cacheVariable { "XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment runtimeVariable { "XDG_RUNTIME_DIR", home.getChildFile ("runtime").getFullPathName().toRawUTF8() };
};
} // namespace

// Three rounds through the child program: the machine's fonts with the variable unset, the same
// with it empty, and then two folders made here. Only the last needs the DejaVu files, so the skip
// comes after the first two have run.
TEST_F (FontScanCacheTest, aStartThroughTheCacheLooksExactlyAsAfterAFullScan)
{
    // The fonts of this machine, in the folders fonts.conf names: JUCE_FONT_PATH unset
    // or empty, and so again for the program's children.
    for (const auto* value : { (const char*) nullptr, "" })
    {
        vorn::test::ScopedEnvironment fontPath ("JUCE_FONT_PATH", value);
        expectTheSameLook (value == nullptr ? "the machine's fonts" : "the machine's fonts, JUCE_FONT_PATH empty");
    }

    // Folders the user gave JUCE, which the program's children get back.
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    // Drops the cache made from the machine's fonts, so that this round begins without one.
    folder ("cache").deleteRecursively();
    // The folder named z is listed before the one named a, so the order given in the variable
    // differs from the alphabetical one and a mix-up of the two can show in the look.
    const auto z = folder ("fonts z"), a = folder ("fonts a");
    ASSERT_TRUE (z.createDirectory() && a.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", z) && copyFont ("DejaVuSansMono.ttf", z) && copyFont ("DejaVuSerif.ttf", a));
    // Puts the bold face under the regular face's file name: both folders now hold a
    // DejaVuSans.ttf with different contents, so a cache that told fonts apart by file name alone
    // would confuse them.
    ASSERT_TRUE (dejaVu.getChildFile ("DejaVuSans-Bold.ttf").copyFileTo (a.getChildFile ("DejaVuSans.ttf")));

    vorn::test::ScopedEnvironment fontPath ("JUCE_FONT_PATH", (z.getFullPathName() + ";" + a.getFullPathName()).toRawUTF8());
    expectTheSameLook ("two folders of JUCE_FONT_PATH");
}

// Each case starts from new fonts and a cache shown to be valid, makes one change and expects the
// cache to be refused. Where the choice still fits the fonts, a further rebuild must then bring
// back a valid cache with a single folder of links.
TEST_F (FontScanCacheTest, aCacheIsUsedOnlyWhileItMatchesTheFontsAndIsTheUsersOwn)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), cacheFolder = folder ("cache");
    const auto manifest = cacheFolder.getChildFile (FontScanCache::manifestName);

    // Searched anew at each call, because the part of the name after "faces-" is settled by the
    // rebuild and the folder is made again for every case.
    const auto findLinks = [&]
    {
        return cacheFolder.findChildFiles (juce::File::findDirectories, false, "faces-*")[0];
    };

    struct Case
    {
        const char* name;
        std::function<void()> change;
        // Set where a face is added or removed, so that the case's choice no longer lists what the
        // fonts hold. A file that is grown, rewritten or touched keeps its faces, and the same
        // choice can be rebuilt.
        bool changesTheFonts = false;
    };

    const Case cases[] = {
        { "a font file added", [&]
          { copyFont ("DejaVuSans-Bold.ttf", fonts); },
          true },
        { "a font file removed", [&]
          { fonts.getChildFile ("DejaVuSerif.ttf").deleteFile(); },
          true },
        { "a font file grown", [&]
          { fonts.getChildFile ("DejaVuSansMono.ttf").appendData ("x", 1); } },
        { "a font file written again in place, its size and time kept", [&]
          {
              // Writes the same bytes back into the same file, so name, size, contents and
              // modification time all end as they were. What still moves is the file's
              // status-change time, which setting the modification time cannot put back.
              const auto f = fonts.getChildFile ("DejaVuSansMono.ttf");
              const auto time = f.getLastModificationTime();
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              // The stream opens an existing file at its end, so without the move to position 0
              // the bytes would be appended and the size would double.
              juce::FileOutputStream out (f);
              out.setPosition (0);
              out.write (bytes.getData(), bytes.getSize());
              // The data has to reach the file before the time is restored; a later write would
              // move the modification time again.
              out.flush();
              f.setLastModificationTime (time);
          } },
        { "a font file added, its folder's time set back", [&]
          {
              // Adding a file moves the folder's modification time. With that time put back, the
              // folder's date alone no longer gives the new font away.
              const auto time = fonts.getLastModificationTime();
              copyFont ("DejaVuSans-Bold.ttf", fonts);
              fonts.setLastModificationTime (time);
          },
          true },
        { "a font file touched", [&]
          { fonts.getChildFile ("DejaVuSans.ttf").setLastModificationTime (juce::Time (2001, 1, 1, 0, 0)); } },
        { "a font file replaced by a copy of the same size and time", [&]
          {
              // The copy is moved over the original's name, so the path now leads to a different
              // file with equal bytes, size and modification time.
              const auto f = fonts.getChildFile ("DejaVuSans.ttf");
              const auto time = f.getLastModificationTime();
              const auto copy = fonts.getChildFile ("copy.tmp");
              f.copyFileTo (copy);
              copy.setLastModificationTime (time);
              copy.moveFileTo (f);
          } },
        { "a font file added in a new folder", [&]
          { fonts.getChildFile ("more").createDirectory() && copyFont ("DejaVuSans-Bold.ttf", fonts.getChildFile ("more")); },
          true },
        { "the manifest cut short", [&]
          { manifest.replaceWithText (manifest.loadFileAsString().upToLastOccurrenceOf ("end", false, false)); } },
        { "the manifest garbage", [&]
          { manifest.replaceWithText ("Vorn font scan cache 1\n\x01\x02 garbage"); } },
        { "the manifest gone", [&]
          { manifest.deleteFile(); } },
        { "the manifest a link", [&]
          {
              // The manifest's text can still be read through the link and is unchanged, so only
              // the kind of file differs. The FIFO and /dev/zero cases below go further: a plain
              // open of a FIFO for reading waits for a writer, and reading /dev/zero never reaches
              // an end.
              const auto elsewhere = folder ("manifest elsewhere");
              manifest.moveFileTo (elsewhere);
              elsewhere.createSymbolicLink (manifest, true);
          } },
        { "the manifest a FIFO", [&]
          { manifest.deleteFile() && ::mkfifo (manifest.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "the manifest an empty folder", [&]
          { manifest.deleteFile() && manifest.createDirectory(); } },
        { "the manifest a link to /dev/zero", [&]
          { manifest.deleteFile() && juce::File ("/dev/zero").createSymbolicLink (manifest, true); } },
        { "the manifest writable by others", [&]
          { ::chmod (manifest.getFullPathName().toRawUTF8(), 0666); } },
        { "a link retargeted to another font", [&]
          {
              // Picks a target that differs from the present one but stays among the fonts: a link
              // to DejaVuSans.ttf is turned to DejaVuSerif.ttf, and a link to either of the other
              // two is turned to DejaVuSans.ttf.
              const auto link = findLinks().findChildFiles (juce::File::findFiles, false, "*.ttf")[0];
              const auto target = link.getLinkedTarget();
              link.deleteFile();
              const auto other = fonts.getChildFile (target.getFileName() == "DejaVuSans.ttf" ? "DejaVuSerif.ttf" : "DejaVuSans.ttf");
              other.createSymbolicLink (link, true);
          } },
        { "a link retargeted outside the fonts", [&]
          {
              // The planted file lies in the test's root, beside the fonts folder and not in it,
              // so the link leads out of the folders the cache was given.
              const auto link = findLinks().findChildFiles (juce::File::findFiles, false, "*.ttf")[0];
              link.deleteFile();
              folder ("planted.ttf").replaceWithText ("x");
              folder ("planted.ttf").createSymbolicLink (link, true);
          } },
        { "a link replaced by a copy", [&]
          {
              // The target has to be read before the link is deleted. The copy offers the same
              // font under the same name, yet it is a file of its own and no longer follows the
              // font.
              const auto link = findLinks().findChildFiles (juce::File::findFiles, false, "*.ttf")[0];
              const auto target = link.getLinkedTarget();
              link.deleteFile();
              target.copyFileTo (link);
          } },
        { "an extra file among the links", [&]
          { copyFont ("DejaVuSans-Bold.ttf", findLinks()); } },
        { "the links' folder gone", [&]
          { findLinks().deleteRecursively(); } },
        { "the links' folder writable by others", [&]
          { ::chmod (findLinks().getFullPathName().toRawUTF8(), 0777); } },
        { "the cache folder writable by others", [&]
          { ::chmod (cacheFolder.getFullPathName().toRawUTF8(), 0777); } },
        { "the cache folder gone", [&]
          { cacheFolder.deleteRecursively(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both folders are emptied so that a case cannot inherit damage, modes or leftover files
        // from the one before it.
        fonts.deleteRecursively();
        cacheFolder.deleteRecursively();
        ASSERT_TRUE (fonts.createDirectory());
        ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts) && copyFont ("DejaVuSansMono.ttf", fonts));

        FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
        // The description of the fonts is taken before the rebuild and travels in the choice; a
        // rebuild fails when the fonts have changed since it was taken, as a case of the next test
        // shows.
        auto choice = choiceOf ({ "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono" }, { "Book", "Book", "Book" }, cache.describeFonts());
        const auto built = cache.rebuild (choice);
        ASSERT_TRUE (built.wasOk()) << built.getErrorMessage();

        // Shows that the cache is valid before the change, so the refusal afterwards can only come
        // from the change. Three families with one style each give three links.
        const auto links = cache.findValidFaces();
        ASSERT_NE (links, juce::File());
        EXPECT_EQ (links.getNumberOfChildFiles (juce::File::findFiles), 3);

        c.change();
        EXPECT_EQ (cache.findValidFaces(), juce::File());

        // The next rebuild makes it match again, keeping one folder of links (a font
        // of a chosen family added or removed changes the choice).
        if (c.changesTheFonts)
            continue;

        // The change altered what the fonts' description covers, so the old one would make the
        // rebuild fail. The folder's mode is reset as well, for the case that opened it to others;
        // where the folder is gone, that call simply fails.
        choice.fonts = cache.describeFonts();
        ::chmod (cacheFolder.getFullPathName().toRawUTF8(), 0700);
        EXPECT_TRUE (cache.rebuild (choice).wasOk());
        EXPECT_NE (cache.findValidFaces(), juce::File());
        EXPECT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findDirectories), 1);
    }
}

// Every case must make the rebuild fail and leave neither a manifest nor valid faces. The later
// cases put something else in the cache folder's place, and there nothing may be written through a
// link into a folder of the user's.
TEST_F (FontScanCacheTest, aRebuildThatCannotKeepTheChoiceKeepsNoCache)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), cacheFolder = folder ("cache");
    ASSERT_TRUE (fonts.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts));

    FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
    const auto fontsNow = cache.describeFonts();
    const auto usersOwn = folder ("user's own");

    struct Case
    {
        const char* name;
        // Empty fonts in a choice mean that the loop fills in the description after prepare has
        // run; otherwise the one taken before the cases is used.
        FontScanCache::Choice choice;
        std::function<void()> prepare;
    };

    // The first two choices are partly met: DejaVu Sans is there but "No Such Serif" is not, and
    // Book is there but the bold file was never copied. The "font installed since" case relies on
    // the older description. Its extra font stays for the cases after it, which is why those have
    // their fonts described anew.
    const Case cases[] = {
        { "a family the fonts do not hold", choiceOf ({ "DejaVu Sans", "No Such Serif" }, { "Book", "Book" }, fontsNow), nullptr },
        { "a style the fonts do not hold", choiceOf ({ "DejaVu Sans" }, { "Book|Bold" }, fontsNow), nullptr },
        { "a family without faces", choiceOf ({ "DejaVu Sans", "" }, { "Book", "" }, fontsNow), nullptr },
        { "a font installed since the choice", choiceOf ({ "DejaVu Sans" }, { "Book" }, fontsNow), [&]
          { copyFont ("DejaVuSansMono.ttf", fonts); } },
        { "the cache folder a file", choiceOf ({ "DejaVu Sans" }, { "Book" }, {}), [&]
          { cacheFolder.replaceWithText ("x"); } },
        { "the cache folder a FIFO", choiceOf ({ "DejaVu Sans" }, { "Book" }, {}), [&]
          { ::mkfifo (cacheFolder.getFullPathName().toRawUTF8(), 0600); } },
        { "the cache folder a link to a folder of the user's", choiceOf ({ "DejaVu Sans" }, { "Book" }, {}), [&]
          { usersOwn.createDirectory() && usersOwn.createSymbolicLink (cacheFolder, true); } },
        { "the cache folder a link to nowhere", choiceOf ({ "DejaVu Sans" }, { "Book" }, {}), [&]
          { usersOwn.createSymbolicLink (cacheFolder, true); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto choice = c.choice;

        if (c.prepare != nullptr)
            c.prepare();

        // Runs after prepare, so that these cases fail because of what stands in the cache
        // folder's place and not because of an outdated description.
        if (choice.fonts.isEmpty())
            choice.fonts = cache.describeFonts();

        EXPECT_TRUE (cache.rebuild (choice).failed());
        EXPECT_FALSE (cache.getManifestFile().exists());
        EXPECT_EQ (cache.findValidFaces(), juce::File());
        EXPECT_FALSE (usersOwn.exists() && usersOwn.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0) << "written into the user's own folder";
        // With false a link is not followed, so the folder behind it is left for the separate
        // deletion below. The deleteFile after it takes away whatever is still at the path, such
        // as a plain file, a FIFO or a dangling link.
        cacheFolder.deleteRecursively (false);
        cacheFolder.deleteFile();
        usersOwn.deleteRecursively();
    }
}

// Uses forked processes in place of threads, as the starts it stands for are separate processes.
// The first part lets two rebuilds race; the second holds one process in the middle of using the
// cache while the parent rebuilds.
TEST_F (FontScanCacheTest, startsAtOnceNeverTakeEachOthersLinks)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), cacheFolder = folder ("cache");
    ASSERT_TRUE (fonts.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts) && copyFont ("DejaVuSansMono.ttf", fonts));

    FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
    const auto choice = choiceOf ({ "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono" }, { "Book", "Book", "Book" }, cache.describeFonts());

    const auto findLinks = [&]
    {
        return cacheFolder.findChildFiles (juce::File::findDirectories, false, "faces-*");
    };

    // A start of its own, told when to begin by the pipe's closing: its exit status
    // tells whether it did what it was asked.
    const auto start = [] (const int (&go)[2], std::function<bool()> work)
    {
        // The child inherits the cache and the choice as they are at this moment, then waits on
        // the pipe. Nothing is ever written to it: read returns 0 once every copy of the write end
        // is closed, and that is the signal to begin.
        const auto pid = ::fork();

        if (pid == 0)
        {
            // The child closes its own copy of the write end, or it would keep the pipe open and
            // wait for itself. It leaves through _exit so that it runs no destructors or test
            // clean-up, which would delete the folder the parent is still using.
            char c;
            ::close (go[1]);
            ::_exit (::read (go[0], &c, 1) == 0 && work() ? 0 : 1);
        }

        return pid;
    };

    const auto succeeded = [] (pid_t pid)
    {
        // A failed fork gives -1, which is refused first because waitpid would take it to mean any
        // child. A child ended by a signal counts as failed, as does one with a status other than
        // 0.
        int status = -1;
        return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    };

    // Two starts rebuild at once, over and over: one whole cache stays, used or not.
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE (round);

        // Even rounds start with no cache folder, so both processes have to make it; odd rounds
        // start from the cache the round before left behind.
        if (round % 2 == 0)
            cacheFolder.deleteRecursively();

        int go[2];
        ASSERT_EQ (::pipe (go), 0);
        const auto rebuildOnce = [&]
        { return cache.rebuild (choice).wasOk(); };
        // Both children are forked before the parent closes its ends below. Only that closing ends
        // their wait, so the two rebuilds begin as close together as possible.
        const pid_t first = start (go, rebuildOnce), second = start (go, rebuildOnce);
        ::close (go[0]);
        ::close (go[1]);

        EXPECT_TRUE (succeeded (first));
        EXPECT_TRUE (succeeded (second));
        EXPECT_NE (cache.findValidFaces(), juce::File());
        EXPECT_EQ (findLinks().size(), 1);
    }

    // A start scanning through the cache keeps its links while it runs, as JUCE opens
    // a face's file when it is first drawn; a rebuild meanwhile makes a cache beside
    // them, and the first rebuild after its end takes them away.
    ASSERT_TRUE (cache.rebuild (choice).wasOk());
    // Remembers the folder the running process is about to use, to tell it from the one the next
    // rebuild makes.
    const auto used = findLinks()[0];
    const auto linksUsed = used.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (linksUsed.size(), 3);

    // Two pipes, one for each direction: the child sends one byte over "scanned" once it has
    // scanned, and then stays alive until the parent closes its end of "quit".
    int scanned[2], quit[2];
    ASSERT_EQ (::pipe (scanned), 0);
    ASSERT_EQ (::pipe (quit), 0);
    const auto running = ::fork();

    if (running == 0)
    {
        char c;
        ::close (scanned[0]);
        ::close (quit[1]);
        // Reports whether the scan went through the cache, then blocks in read. The process thus
        // stays alive, with the links in use, during the parent's next rebuild.
        const char result = cache.scanFonts() ? 'y' : 'n';
        ::_exit (::write (scanned[1], &result, 1) == 1 && ::read (quit[0], &c, 1) == 0 ? 0 : 1);
    }

    ::close (scanned[1]);
    ::close (quit[0]);
    char answer = 0;
    // Blocks until the child has scanned, so the rebuild below cannot come too early. The parent
    // has closed its write end, so a child that dies without answering gives 0 here and not an
    // endless wait.
    EXPECT_EQ (::read (scanned[0], &answer, 1), 1);
    ::close (scanned[0]);
    EXPECT_EQ (answer, 'y') << "the start did not scan through the cache";

    // The cache is rebuilt while the child still runs: its three links must remain and the new
    // folder must stand beside them, which makes two.
    EXPECT_TRUE (cache.rebuild (choice).wasOk());
    EXPECT_EQ (used.findChildFiles (juce::File::findFiles, false).size(), 3);
    EXPECT_EQ (findLinks().size(), 2);
    EXPECT_NE (cache.findValidFaces(), juce::File());

    ::close (quit[1]);
    // Waiting for the child's end comes before the last rebuild, since the old folder may be
    // removed only once its user is gone.
    EXPECT_TRUE (succeeded (running));
    EXPECT_TRUE (cache.rebuild (choice).wasOk());
    EXPECT_FALSE (used.exists());
    EXPECT_EQ (findLinks().size(), 1);
}

// Covers changes that file times cannot show. Where times are kept in whole seconds, a rebuild at
// 10.2 s and a write at 10.6 s both fall in second 10, so a file rewritten in place at the same
// size looks untouched.
TEST_F (FontScanCacheTest, aFontChangedAgainWithinTheTickOfItsTimesIsSeen)
{
    if (! dejaVu.getChildFile ("DejaVuSans-Bold.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    // Fonts on a file system that keeps whole seconds (ext4 with small inodes), as a
    // folder of the machine's own: a loop mount, which needs root.
    const auto image = folder ("seconds.img"), mounted = folder ("seconds");
    const auto run = [] (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        return process.start (command, 0) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
    };

    ASSERT_TRUE (mounted.createDirectory() && image.create());
    // Extends the empty file to 16 MiB, that is 16777216 bytes, without writing them; this is the
    // space the file system is made in.
    ASSERT_TRUE (::truncate (image.getFullPathName().toRawUTF8(), 16 * 1024 * 1024) == 0);

    // Evaluated from left to right, so without root neither command is run, and a failed mkfs.ext4
    // means no mount is tried.
    if (::geteuid() != 0 || ! run ({ "mkfs.ext4", "-q", "-F", "-I", "128", image.getFullPathName() }) || ! run ({ "mount", "-o", "loop", image.getFullPathName(), mounted.getFullPathName() }))
        GTEST_SKIP() << "no file system of whole seconds can be mounted here";

    // Declared only after the mount has succeeded. Its destructor also runs when an ASSERT leaves
    // the test early, and before TearDown deletes the root the mount lies in. MNT_DETACH takes the
    // mount out of the tree even if something on it is still open.
    struct Unmount
    {
        ~Unmount() { ::umount2 (where.getFullPathName().toRawUTF8(), MNT_DETACH); }
        const juce::File where;
    } unmount { mounted };

    const auto fonts = mounted.getChildFile ("fonts"), cacheFolder = folder ("cache");
    const auto bold = dejaVu.getChildFile ("DejaVuSans-Bold.ttf");
    juce::MemoryBlock boldBytes;
    ASSERT_TRUE (bold.loadFileAsData (boldBytes));

    // The fonts, one of them a file as large as a bold face that holds none yet; each
    // case changes them at once in the second of their last change, where their times
    // stay as they were.
    const auto setUp = [&]
    {
        fonts.deleteRecursively();
        cacheFolder.deleteRecursively();
        // The placeholder has exactly the bold face's size, so writing the face over it later
        // changes the contents but not the length.
        const juce::MemoryBlock zeros (boldBytes.getSize(), true);
        return fonts.createDirectory() && copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts) && copyFont ("DejaVuSansMono.ttf", fonts) && fonts.getChildFile ("later.ttf").replaceWithData (zeros.getData(), zeros.getSize());
    };

    // Overwrites from position 0 in the existing file, so it remains the same file at the same
    // size.
    const auto writeTheBoldFace = [&]
    {
        juce::FileOutputStream out (fonts.getChildFile ("later.ttf"));
        return out.openedOk() && out.setPosition (0) && out.write (boldBytes.getData(), boldBytes.getSize());
    };

    const auto choiceNow = [&] (const FontScanCache& cache)
    {
        return choiceOf ({ "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono" }, { "Book", "Book", "Book" }, cache.describeFonts());
    };

    struct Case
    {
        const char* name;
        std::function<void (FontScanCache&)> check;
    };

    const Case cases[] = {
        { "a font written again just after the rebuild: the cache is not used", [&] (FontScanCache& cache)
          {
              EXPECT_TRUE (cache.rebuild (choiceNow (cache)).wasOk());
              ASSERT_TRUE (writeTheBoldFace());
              EXPECT_EQ (cache.findValidFaces(), juce::File());
          } },
        { "a font written again just after a full scan: no rebuild comes of it", [&] (FontScanCache& cache)
          {
              // There is no cache yet, so this is a full scan and gives false. The font written
              // next makes that scan's result outdated, and the rebuild asked for afterwards must
              // not start from it.
              EXPECT_FALSE (cache.scanFonts());
              ASSERT_TRUE (writeTheBoldFace());
              cache.rebuildLater (60000);
              EXPECT_FALSE (cache.isRebuilding());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (setUp());
        FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
        c.check (cache);
    }
}

TEST_F (FontScanCacheTest, aCacheHoldsFontsOfAnyPathALineCanHold)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    struct Case
    {
        const char* fontFolder;
        const char* cacheFolder;
        // Expected of both the rebuild's result and the check for valid faces after it.
        bool kept;
    };

    // Spaces, a trailing space, text beyond ASCII and words that could be read as part of an entry
    // are all to be kept. A line break would spread one path over several lines, here three of
    // them, the last reading "end"; that path and the one with a tab must be refused.
    const Case cases[] = {
        { "fonts with spaces", "cache with spaces", true },
        { "fonts link 0000.ttf ", "cache", true },
        { "fonts \xc3\xa4\xc3\xb6 \xe6\xbc\xa2", "cache \xc3\xa4\xc3\xb6", true },
        { "fonts\nfaces faces-x\nend", "cache", false },
        { "fonts\ttab", "cache", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fontFolder);
        // Goes through fromUTF8 and not the folder helper, because a juce::String made straight
        // from a char pointer expects plain ASCII.
        const auto fonts = root.getFile().getChildFile (juce::String::fromUTF8 (c.fontFolder));
        const auto cacheFolder = root.getFile().getChildFile (juce::String::fromUTF8 (c.cacheFolder));
        ASSERT_TRUE (fonts.createDirectory());
        ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts));

        FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
        const auto built = cache.rebuild (choiceOf ({ "DejaVu Sans", "DejaVu Serif" }, { "Book", "Book" }, cache.describeFonts()));
        EXPECT_EQ (built.wasOk(), c.kept) << built.getErrorMessage();
        EXPECT_EQ (cache.findValidFaces() != juce::File(), c.kept);

        fonts.deleteRecursively();
        cacheFolder.deleteRecursively();
    }
}

// A null value unsets the variable. Unset, empty and relative values all fall back to .cache in
// the home folder, and "~/elsewhere" counts as relative since it does not begin with a slash. An
// absolute value is used with Vorn/Fonts added to it.
TEST_F (FontScanCacheTest, theCacheFolderIsInAnAbsoluteXdgCacheHomeElseInHome)
{
    const auto inHome = home.getChildFile (".cache/Vorn/Fonts");

    struct Case
    {
        const char* value;
        juce::File expected;
    };

    const Case cases[] = {
        { nullptr, inHome },
        { "", inHome },
        { "relative/cache", inHome },
        { "~/elsewhere", inHome },
        { "/a cache \xc3\xa4/x", juce::File (juce::String::fromUTF8 ("/a cache \xc3\xa4/x/Vorn/Fonts")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(unset)");
        vorn::test::ScopedEnvironment cacheHome ("XDG_CACHE_HOME", c.value);
        EXPECT_EQ (FontScanCache::getDefaultFolder().getFullPathName(), c.expected.getFullPathName());
    }
}

// Adds every odd entry to one folder and compares the look once, so the entries are also tried
// together. The full scan is the measure here: the test fixes no list of which entries count as
// fonts.
TEST_F (FontScanCacheTest, filesOfEveryKindAmongTheFontsAreTakenAsJuceTakesThem)
{
    if (! dejaVu.getChildFile ("DejaVuSans-Bold.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), elsewhere = folder ("elsewhere");
    ASSERT_TRUE (fonts.createDirectory() && elsewhere.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts) && copyFont ("DejaVuSansMono.ttf", fonts));

    struct Case
    {
        const char* name;
        std::function<bool()> add;
    };

    // The framework's removal of a folder passes over a socket.
    const auto socket = fonts.getChildFile ("socket.ttf").getFullPathName().toStdString();

    struct RemoveSocket
    {
        // Runs when the test body ends, before TearDown, so the folder can then be removed. The
        // path is held by reference, so the string has to be declared before this object.
        ~RemoveSocket() { ::unlink (path.c_str()); }
        const std::string& path;
    } removeSocket { socket };

    const Case cases[] = {
        { "a socket named as a font", [&]
          {
              sockaddr_un address {};
              address.sun_family = AF_UNIX;
              const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
              // The steps stop at the first failure. The length is checked before the copy because
              // sun_path is a fixed array and needs room for the closing zero: at 108 bytes, as on
              // Linux, a path of 107 characters fits and one of 108 does not. strcpy returns its
              // destination, so comparing that only keeps the chain going.
              const auto bound = fd >= 0 && socket.size() < sizeof (address.sun_path) && std::strcpy (address.sun_path, socket.c_str()) != nullptr && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0;
              ::close (fd);
              // Closing the descriptor does not remove the name bind made, so the socket stays in
              // the folder for the scans.
              return bound;
          } },
        { "a folder named as a font, holding one", [&]
          { return fonts.getChildFile ("sub.ttf").createDirectory() && copyFont ("DejaVuSans-Bold.ttf", fonts.getChildFile ("sub.ttf")); } },
        { "a link to a folder holding one", [&]
          { return copyFont ("DejaVuSans-BoldOblique.ttf", elsewhere) && elsewhere.createSymbolicLink (fonts.getChildFile ("linked"), true); } },
        { "a link to a font", [&]
          { return dejaVu.getChildFile ("DejaVuSerif-Bold.ttf").createSymbolicLink (fonts.getChildFile ("bold.ttf"), true); } },
        { "a link to nowhere named as a font", [&]
          { return elsewhere.getChildFile ("gone.ttf").createSymbolicLink (fonts.getChildFile ("gone.ttf"), true); } },
        { "a link to itself named as a font", [&]
          { return fonts.getChildFile ("loop.ttf").createSymbolicLink (fonts.getChildFile ("loop.ttf"), true); } },
        { "a link to the folder it is in", [&]
          { return fonts.createSymbolicLink (fonts.getChildFile ("again"), true); } },
        { "a link to /dev/zero named as a font", [&]
          { return juce::File ("/dev/zero").createSymbolicLink (fonts.getChildFile ("zero.ttf"), true); } },
        { "an empty file named as a font", [&]
          { return fonts.getChildFile ("empty.otf").create(); } },
        { "a font named in capitals", [&]
          { return dejaVu.getChildFile ("DejaVuSans-Oblique.ttf").copyFileTo (fonts.getChildFile ("OBLIQUE.TTF")); } },
    };

    // All in one folder of JUCE_FONT_PATH: the look through the cache is that of a full
    // scan, which takes the fonts behind each of them, and the link loop's repeats.
    for (const auto& c : cases)
        ASSERT_TRUE (c.add()) << c.name;

    // Set only after all entries are in place; the three child runs then see the same folder.
    vorn::test::ScopedEnvironment fontPath ("JUCE_FONT_PATH", fonts.getFullPathName().toRawUTF8());
    expectTheSameLook ("files of every kind among the fonts");
}
