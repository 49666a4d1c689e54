// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ScopedEnvironment.h"
#include "ui/look/FontScanCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::File dejaVu ("/usr/share/fonts/truetype/dejavu");

class FontScanCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { root.getFile().createDirectory(); }
    void TearDown() override { root.getFile().deleteRecursively(); }

    juce::File folder (const char* name) const { return root.getFile().getChildFile (name); }

    /** Starts the child in a mode on the cache folder; its output, and its exit status. */
    int runChild (const char* mode, juce::String& output) const
    {
        juce::ChildProcess child;

        if (! child.start (juce::StringArray { VORN_FONT_LOOK_CHILD, mode, folder ("cache").getFullPathName() }, juce::ChildProcess::wantStdOut))
            return -1;

        output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return (int) child.getExitCode();
    }

    /** The look after a full scan and through the cache the next start made: the same. */
    void expectTheSameLook (const char* what) const
    {
        SCOPED_TRACE (what);
        juce::String plain, built, used;
        ASSERT_EQ (runChild ("plain", plain), 0);
        ASSERT_EQ (runChild ("build", built), 0) << built;
        ASSERT_EQ (runChild ("use", used), 0) << "the cache it made was not used";

        auto plainLines = juce::StringArray::fromLines (plain);
        auto usedLines = juce::StringArray::fromLines (used);
        ASSERT_GT (plainLines.size(), 20);
        ASSERT_EQ (plainLines.size(), usedLines.size());

        // The environment as it was, for the children of the program.
        const auto before = plainLines[0].fromLastOccurrenceOf (" before ", false, false);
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

        for (const auto& s : styles)
            choice.styles.add (juce::StringArray::fromTokens (s, "|", ""));

        return choice;
    }

    static bool copyFont (const char* name, const juce::File& to)
    {
        return dejaVu.getChildFile (name).copyFileTo (to.getChildFile (name));
    }

    juce::TemporaryFile root;
    const juce::File home { root.getFile().getChildFile ("home") };
    vorn::test::ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment configVariable { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment dataVariable { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment cacheVariable { "XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8() };
    vorn::test::ScopedEnvironment runtimeVariable { "XDG_RUNTIME_DIR", home.getChildFile ("runtime").getFullPathName().toRawUTF8() };
};
} // namespace

TEST_F (FontScanCacheTest, aStartThroughTheCacheLooksExactlyAsAfterAFullScan)
{
    // The fonts of this machine, in the folders fonts.conf names.
    {
        vorn::test::ScopedEnvironment fontPath ("JUCE_FONT_PATH", nullptr);
        expectTheSameLook ("the machine's fonts");
    }

    // Folders the user gave JUCE, which the program's children get back.
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    folder ("cache").deleteRecursively();
    const auto z = folder ("fonts z"), a = folder ("fonts a");
    ASSERT_TRUE (z.createDirectory() && a.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", z) && copyFont ("DejaVuSansMono.ttf", z) && copyFont ("DejaVuSerif.ttf", a));
    ASSERT_TRUE (dejaVu.getChildFile ("DejaVuSans-Bold.ttf").copyFileTo (a.getChildFile ("DejaVuSans.ttf")));

    vorn::test::ScopedEnvironment fontPath ("JUCE_FONT_PATH", (z.getFullPathName() + ";" + a.getFullPathName()).toRawUTF8());
    expectTheSameLook ("two folders of JUCE_FONT_PATH");
}

TEST_F (FontScanCacheTest, aCacheIsUsedOnlyWhileItMatchesTheFontsAndIsTheUsersOwn)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), cacheFolder = folder ("cache");
    const auto manifest = cacheFolder.getChildFile (FontScanCache::manifestName);

    const auto findLinks = [&]
    {
        return cacheFolder.findChildFiles (juce::File::findDirectories, false, "faces-*")[0];
    };

    struct Case
    {
        const char* name;
        std::function<void()> change;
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
        { "a font file touched", [&]
          { fonts.getChildFile ("DejaVuSans.ttf").setLastModificationTime (juce::Time (2001, 1, 1, 0, 0)); } },
        { "a font file replaced by a copy of the same size and time", [&]
          {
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
              const auto elsewhere = folder ("manifest elsewhere");
              manifest.moveFileTo (elsewhere);
              elsewhere.createSymbolicLink (manifest, true);
          } },
        { "the manifest writable by others", [&]
          { ::chmod (manifest.getFullPathName().toRawUTF8(), 0666); } },
        { "a link retargeted to another font", [&]
          {
              const auto link = findLinks().findChildFiles (juce::File::findFiles, false, "*.ttf")[0];
              const auto target = link.getLinkedTarget();
              link.deleteFile();
              const auto other = fonts.getChildFile (target.getFileName() == "DejaVuSans.ttf" ? "DejaVuSerif.ttf" : "DejaVuSans.ttf");
              other.createSymbolicLink (link, true);
          } },
        { "a link retargeted outside the fonts", [&]
          {
              const auto link = findLinks().findChildFiles (juce::File::findFiles, false, "*.ttf")[0];
              link.deleteFile();
              folder ("planted.ttf").replaceWithText ("x");
              folder ("planted.ttf").createSymbolicLink (link, true);
          } },
        { "a link replaced by a copy", [&]
          {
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
        fonts.deleteRecursively();
        cacheFolder.deleteRecursively();
        ASSERT_TRUE (fonts.createDirectory());
        ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts) && copyFont ("DejaVuSansMono.ttf", fonts));

        FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
        auto choice = choiceOf ({ "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono" }, { "Book", "Book", "Book" }, cache.describeFonts());
        const auto built = cache.rebuild (choice);
        ASSERT_TRUE (built.wasOk()) << built.getErrorMessage();

        const auto links = cache.findValidFaces();
        ASSERT_NE (links, juce::File());
        EXPECT_EQ (links.getNumberOfChildFiles (juce::File::findFiles), 3);

        c.change();
        EXPECT_EQ (cache.findValidFaces(), juce::File());

        // The next rebuild makes it match again, keeping one folder of links (a font
        // of a chosen family added or removed changes the choice).
        if (c.changesTheFonts)
            continue;

        choice.fonts = cache.describeFonts();
        ::chmod (cacheFolder.getFullPathName().toRawUTF8(), 0700);
        EXPECT_TRUE (cache.rebuild (choice).wasOk());
        EXPECT_NE (cache.findValidFaces(), juce::File());
        EXPECT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findDirectories), 1);
    }
}

TEST_F (FontScanCacheTest, aRebuildThatCannotKeepTheChoiceKeepsNoCache)
{
    if (! dejaVu.getChildFile ("DejaVuSerif.ttf").existsAsFile())
        GTEST_SKIP() << "no DejaVu fonts in " << dejaVu.getFullPathName();

    const auto fonts = folder ("fonts"), cacheFolder = folder ("cache");
    ASSERT_TRUE (fonts.createDirectory());
    ASSERT_TRUE (copyFont ("DejaVuSans.ttf", fonts) && copyFont ("DejaVuSerif.ttf", fonts));

    FontScanCache cache (cacheFolder, { fonts.getFullPathName() });
    const auto fontsNow = cache.describeFonts();

    struct Case
    {
        const char* name;
        FontScanCache::Choice choice;
        std::function<void()> prepare;
    };

    const Case cases[] = {
        { "a family the fonts do not hold", choiceOf ({ "DejaVu Sans", "No Such Serif" }, { "Book", "Book" }, fontsNow), nullptr },
        { "a style the fonts do not hold", choiceOf ({ "DejaVu Sans" }, { "Book|Bold" }, fontsNow), nullptr },
        { "a family without faces", choiceOf ({ "DejaVu Sans", "" }, { "Book", "" }, fontsNow), nullptr },
        { "a font installed since the choice", choiceOf ({ "DejaVu Sans" }, { "Book" }, fontsNow), [&]
          { copyFont ("DejaVuSansMono.ttf", fonts); } },
        { "the cache folder a file", choiceOf ({ "DejaVu Sans" }, { "Book" }, {}), [&]
          { cacheFolder.replaceWithText ("x"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto choice = c.choice;

        if (c.prepare != nullptr)
            c.prepare();

        if (choice.fonts.isEmpty())
            choice.fonts = cache.describeFonts();

        EXPECT_TRUE (cache.rebuild (choice).failed());
        EXPECT_FALSE (cache.getManifestFile().exists());
        EXPECT_EQ (cache.findValidFaces(), juce::File());
        cacheFolder.deleteRecursively();
        cacheFolder.deleteFile();
    }
}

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
        const auto pid = ::fork();

        if (pid == 0)
        {
            char c;
            ::close (go[1]);
            ::_exit (::read (go[0], &c, 1) == 0 && work() ? 0 : 1);
        }

        return pid;
    };

    const auto succeeded = [] (pid_t pid)
    {
        int status = -1;
        return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    };

    // Two starts rebuild at once, over and over: one whole cache stays, used or not.
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE (round);

        if (round % 2 == 0)
            cacheFolder.deleteRecursively();

        int go[2];
        ASSERT_EQ (::pipe (go), 0);
        const auto rebuildOnce = [&]
        { return cache.rebuild (choice).wasOk(); };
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
    const auto used = findLinks()[0];
    const auto linksUsed = used.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (linksUsed.size(), 3);

    int scanned[2], quit[2];
    ASSERT_EQ (::pipe (scanned), 0);
    ASSERT_EQ (::pipe (quit), 0);
    const auto running = ::fork();

    if (running == 0)
    {
        char c;
        ::close (scanned[0]);
        ::close (quit[1]);
        const char result = cache.scanFonts() ? 'y' : 'n';
        ::_exit (::write (scanned[1], &result, 1) == 1 && ::read (quit[0], &c, 1) == 0 ? 0 : 1);
    }

    ::close (scanned[1]);
    ::close (quit[0]);
    char answer = 0;
    EXPECT_EQ (::read (scanned[0], &answer, 1), 1);
    ::close (scanned[0]);
    EXPECT_EQ (answer, 'y') << "the start did not scan through the cache";

    EXPECT_TRUE (cache.rebuild (choice).wasOk());
    EXPECT_EQ (used.findChildFiles (juce::File::findFiles, false).size(), 3);
    EXPECT_EQ (findLinks().size(), 2);
    EXPECT_NE (cache.findValidFaces(), juce::File());

    ::close (quit[1]);
    EXPECT_TRUE (succeeded (running));
    EXPECT_TRUE (cache.rebuild (choice).wasOk());
    EXPECT_FALSE (used.exists());
    EXPECT_EQ (findLinks().size(), 1);
}
