// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DiagnosticLogger.h"
#include "ids/Ids.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

namespace
{
/** Sends the process's standard error stream into a file while it exists. */
struct StderrCapture
{
    // Keeps a duplicate of the real stream and puts the file in its place at the level of the
    // descriptor, so text is caught whichever code writes it. It is process-wide: other threads
    // are captured too.
    StderrCapture()
        : file (juce::File::createTempFile ("stderr"))
    {
        // Text still buffered belongs to the old stream and would otherwise end up in the file.
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "w");
        dup2 (fileno (out), STDERR_FILENO);
        // Closes only the descriptor that fopen made; the copy placed on standard error keeps the
        // file open.
        std::fclose (out);
    }

    ~StderrCapture()
    {
        // The stream goes back before the file is deleted. Calling it again after an explicit
        // restore() does nothing.
        restore();
        file.deleteFile();
    }

    // Tests call this before reading text() and before their expectations, so that failure
    // messages reach the real stream. The -1 left in saved makes further calls return at once.
    void restore()
    {
        if (saved < 0)
            return;

        std::fflush (stderr);
        dup2 (saved, STDERR_FILENO);
        close (saved);
        saved = -1;
    }

    juce::String text() const { return file.loadFileAsString(); }

    juce::File file;
    int saved = -1;
};

// The names carry the opening time from year down to millisecond, so sorting by name puts files of
// one time zone in the order they were opened. Subfolders are not searched.
juce::Array<juce::File> logFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "Tyx Control Panel log *.txt");
    files.sort();
    return files;
}

/** The stamped lines of a log file, without the banners. */
juce::StringArray stampedLines (const juce::File& file)
{
    // A stamp is digits, a colon and a space at the start of the line. "Log started: " begins with
    // a letter and is left out, as are the later lines of a message that spans several.
    static const std::regex stamped ("^[0-9]+: .*");
    juce::StringArray lines;

    for (auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        if (std::regex_match (line.toStdString(), stamped))
            lines.add (line);

    return lines;
}

// Cuts at the first separator only, so "12: a: b" gives "a: b".
juce::String withoutStamp (const juce::String& line)
{
    return line.fromFirstOccurrenceOf (": ", false, false);
}

/** A settings tree with the logging keys, a temporary folder, and boxes recorded. */
struct DiagnosticLoggerTest : public ::testing::Test
{
    // Only the root is created. folderA is left missing, so that a test can tell whether the
    // logger made it.
    DiagnosticLoggerTest()
    {
        root.createDirectory();
        settings.setProperty (ids().DiagnosticLoggingEnabled, false, nullptr);
        settings.setProperty (ids().DiagnosticLoggingDirectory, folderA.getFullPathName(), nullptr);
    }

    ~DiagnosticLoggerTest() override
    {
        // The current logger is a process-wide pointer; clearing it keeps one test's logger from
        // being used by the next.
        juce::Logger::setCurrentLogger (nullptr);
        root.deleteRecursively();
    }

    // Both setters write to the tree, and a logger built on that tree reacts to the change, so
    // they stand for the user changing the settings.
    void setEnabled (bool on) { settings.setProperty (ids().DiagnosticLoggingEnabled, on, nullptr); }
    void setFolder (const juce::String& path) { settings.setProperty (ids().DiagnosticLoggingDirectory, path, nullptr); }

    /** Lets the clock move on, so the next file has a name of its own. */
    static void nextMillisecond()
    {
        const auto now = juce::Time::currentTimeMillis();

        while (juce::Time::currentTimeMillis() == now)
            juce::Thread::sleep (1);
    }

    // The random part keeps test runs apart. Declared before folderA and folderB, which are
    // initialised from it.
    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("logger-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), "") };
    juce::File folderA { root.getChildFile ("a") };
    // Two levels deep with neither present, so using it requires the parent to be made as well.
    juce::File folderB { root.getChildFile ("b/c") };
    juce::ValueTree settings { ids().Settings };
    vorn::test::AlertRecorder boxes;
};
} // namespace

//==============================================================================
TEST (TimestampedFileLoggerTest, eachLineCarriesTheMillisecondsSinceTheLineBefore)
{
    const auto file = juce::File::createTempFile ("log.txt");
    juce::int64 now = 100000;

    {
        // The clock is a lambda over now, which the test moves by hand. The first stamp counts
        // from the opening: 101500 - 100000 = 1500. The next line comes at the same moment and
        // gets 0, the third 7.
        DiagnosticLogger::TimestampedFileLogger logger (file, "Welcome\r\nsecond line", [&now]
                                                        { return now; });
        now += 1500;
        logger.logMessage ("first");
        logger.logMessage ("second, at once");
        now += 7;
        // A message with a line break inside gets one stamp and keeps its own break; only its end
        // gets the file's "\r\n". The scope then ends, so the logger is gone before the file is
        // read.
        logger.logMessage ("spans\nlines");
    }

    const auto text = file.loadFileAsString();
    file.deleteFile();

    const auto banner = juce::String ("\r\n**********************************************************\r\n"
                                      "Welcome\r\nsecond line\r\nLog started: ");
    // Start and end are compared apart, because the time text between them comes after "Log
    // started: " and is not fixed here.
    EXPECT_TRUE (text.startsWith (banner)) << text;
    EXPECT_TRUE (text.endsWith ("\r\n1500: first\r\n0: second, at once\r\n7: spans\nlines\r\n")) << text;
}

TEST (TimestampedFileLoggerTest, aLineThatCannotBeWrittenGoesToStandardError)
{
    const auto folder = juce::File::createTempFile ("gone");
    // createTempFile() only picks an unused name, so a folder can be created under it.
    folder.createDirectory();
    const auto file = folder.getChildFile ("log.txt");

    DiagnosticLogger::TimestampedFileLogger logger (file, "Welcome", []
                                                    { return juce::int64 (5); });
    // Removed after the logger was opened, so the failure happens at the line and not at the
    // start.
    folder.deleteRecursively();

    StderrCapture captured;
    logger.logMessage ("still here");
    captured.restore();

    // The clock stands still at 5, hence the stamp 0. On standard error the line ends with "\n"
    // alone, unlike in the file.
    EXPECT_EQ (captured.text(), "0: still here\n");
}

// The pattern checks the form for both kinds of zone, an offset or Z; the second comparison ties
// the name to the exact time given.
TEST (DiagnosticLoggerNames, theFileNameIsTheLocalOpeningTimeWithoutColons)
{
    const auto time = juce::Time::getCurrentTime();
    const auto name = DiagnosticLogger::makeLogFileName (time);

    // 2022-11-12T165247.123+0100 or ...Z for UTC.
    EXPECT_TRUE (std::regex_match (name.toStdString(),
                                   std::regex (R"(Tyx Control Panel log \d{4}-\d\d-\d\dT\d{6}\.\d{3}([+-]\d{4}|Z)\.txt)")))
        << name;
    EXPECT_EQ (name, "Tyx Control Panel log " + time.toISO8601 (true).removeCharacters (":") + ".txt");

    const auto welcome = DiagnosticLogger::makeWelcomeText();
    EXPECT_TRUE (welcome.startsWith ("Tyx Control Panel version 4.1\r\nLinux ")) << welcome;
    // The text must go on after "Linux ", whatever the release on the test machine is.
    EXPECT_GT (welcome.length(), juce::String ("Tyx Control Panel version 4.1\r\nLinux ").length()) << "the release";
}

//==============================================================================
TEST_F (DiagnosticLoggerTest, loggingOnAtStartOpensAFileNamedAfterTheMomentItOpened)
{
    // Set before the logger exists, so there is no change to react to and the constructor has to
    // read the setting itself.
    setEnabled (true);

    const auto before = juce::Time::currentTimeMillis();
    DiagnosticLogger logger (settings);
    const auto after = juce::Time::currentTimeMillis();

    const auto files = logFilesIn (folderA);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (logger.getLogFile(), files[0]);

    // The logger takes the time somewhere between the two readings around its construction. A name
    // for each millisecond in that range is accepted, both ends included.
    juce::StringArray possibleNames;

    for (auto t = before; t <= after; ++t)
        possibleNames.add (DiagnosticLogger::makeLogFileName (juce::Time (t)));

    EXPECT_TRUE (possibleNames.contains (files[0].getFileName())) << files[0].getFileName();
    EXPECT_TRUE (files[0].loadFileAsString().contains ("\r\n" + DiagnosticLogger::makeWelcomeText() + "\r\nLog started: "));

    juce::Logger::writeToLog ("a line");
    EXPECT_EQ (stampedLines (files[0]).size(), 1);
    EXPECT_EQ (withoutStamp (stampedLines (files[0])[0]), "a line");
    EXPECT_TRUE (files[0].loadFileAsString().endsWith (": a line\r\n"));
}

// One logger goes through on, another folder, off, on again and closed, with a line written at
// each stage. At the end each file must hold only the line of its own stage, which shows that the
// old file was left before the new one was used.
TEST_F (DiagnosticLoggerTest, eachChangeOfTheTwoSettingsStartsANewFileOrEndsLogging)
{
    DiagnosticLogger logger (settings);
    // An empty File stands for logging being off; the same answer is expected after it is switched
    // off later.
    EXPECT_EQ (logger.getLogFile(), juce::File());
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    EXPECT_FALSE (folderA.exists()) << "nothing is made while logging is off";

    setEnabled (true);
    juce::Logger::writeToLog ("one");
    const auto first = logger.getLogFile();
    EXPECT_EQ (first.getParentDirectory(), folderA);

    // An unrelated key changes nothing.
    settings.setProperty (ids().ShowTrayIcon, true, nullptr);
    EXPECT_EQ (logger.getLogFile(), first);

    nextMillisecond();
    setFolder (folderB.getFullPathName());
    juce::Logger::writeToLog ("two");
    const auto second = logger.getLogFile();
    EXPECT_EQ (second.getParentDirectory(), folderB) << "missing parents are made";

    setEnabled (false);
    EXPECT_EQ (logger.getLogFile(), juce::File());
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    {
        // Without a current logger JUCE writes the line to standard error, so it is not lost while
        // logging is off.
        StderrCapture captured;
        juce::Logger::writeToLog ("to stderr");
        captured.restore();
        EXPECT_EQ (captured.text(), "to stderr\n");
    }

    // Needed here above all: the third file goes into the same folder as the second, and names
    // differ only by the millisecond.
    nextMillisecond();
    setEnabled (true);
    juce::Logger::writeToLog ("three");
    const auto third = logger.getLogFile();
    EXPECT_EQ (third.getParentDirectory(), folderB);
    EXPECT_NE (third, second);

    // The setting is still on, but the line after this must not reach the third file, whose only
    // expected line is "three".
    logger.close();
    juce::Logger::writeToLog ("after close");

    struct Expected
    {
        const char* name;
        juce::File file;
        const char* lines;
    };

    const Expected expected[] = {
        { "first file", first, "one" },
        { "after the folder changed", second, "two" },
        { "after off and on", third, "three" },
    };

    for (const auto& e : expected)
    {
        juce::StringArray lines;

        for (auto& line : stampedLines (e.file))
            lines.add (withoutStamp (line));

        EXPECT_EQ (lines.joinIntoString ("|"), e.lines) << e.name;
    }

    EXPECT_EQ (logFilesIn (folderA).size(), 1);
    EXPECT_EQ (logFilesIn (folderB).size(), 2);
    EXPECT_EQ (boxes.alerts.size(), 0u);
}

// Covers two kinds of failure. A folder that cannot be made, below a plain file or given by a
// relative path, brings up a box. A folder that exists but refuses files is reported to the
// problem handler instead. In each case logging stays off and lines go to standard error.
TEST_F (DiagnosticLoggerTest, aFolderThatCannotBeUsedLeavesLoggingOffAndSaysSo)
{
    const auto aFile = root.getChildFile ("plain file");
    // An ordinary file in the middle of the path makes it impossible to create the folder below
    // it.
    aFile.replaceWithText ("x");

    struct Case
    {
        const char* name;
        juce::String folder;
        juce::String stderrText;
        bool box;
    };

    const Case cases[] = {
        { "below a file", aFile.getChildFile ("logs").getFullPathName(),
          "Unable to create log file directory " + aFile.getChildFile ("logs").getFullPathName(), true },
        { "a relative path", "logs/here", "Unable to create log file directory logs/here", true },
        { "a folder that takes no files", "/proc/self", "Unable to write the log file /proc/self/Tyx Control Panel log ", false },
    };

    DiagnosticLogger logger (settings);
    size_t boxesBefore = 0;
    juce::StringArray problems;
    logger.setProblemHandler ([&problems] (const juce::String& text)
                              { problems.add (text); });

    for (const auto& c : cases)
    {
        // Changed while logging is off, so the attempt, and with it the failure, comes only with
        // setEnabled (true), once the capture is in place.
        setFolder (c.folder);
        StderrCapture captured;
        setEnabled (true);
        juce::Logger::writeToLog ("kept");
        captured.restore();

        EXPECT_EQ (logger.getLogFile(), juce::File()) << c.name;
        // Debug builds also echo the banner of a file that could not be written.
        EXPECT_TRUE (captured.text().contains ("\n" + c.stderrText) || captured.text().startsWith (c.stderrText))
            << c.name << ": " << captured.text();
        EXPECT_TRUE (captured.text().endsWith ("\nkept\n")) << c.name << ": the line still reaches stderr";

        // Waits up to two seconds for an expected box, or a tenth of a second to see that none
        // comes. The result is left unused, since the count below decides.
        vorn::test::pumpUntil ([&]
                               { return boxes.alerts.size() > boxesBefore; },
                               c.box ? 2000 : 100);
        ASSERT_EQ (boxes.alerts.size(), boxesBefore + (c.box ? 1 : 0)) << c.name;

        if (c.box)
        {
            const auto& box = boxes.alerts.back();
            EXPECT_EQ (box.title, "Vorn Tyx Control Panel") << c.name;
            EXPECT_EQ (box.message, "Unable to create log file directory " + c.stderrText.fromFirstOccurrenceOf ("directory ", false, false)) << c.name;
            EXPECT_EQ (box.buttons, juce::StringArray ("Close")) << c.name;
            EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon) << c.name;
            EXPECT_EQ (box.associatedComponent, nullptr) << c.name;
            // Closes the box, so that it is not still open in the next round.
            EXPECT_TRUE (boxes.click ("Close")) << c.name;
        }

        boxesBefore = boxes.alerts.size();
        // Back to off, so that the next round's setEnabled (true) is a real change and triggers a
        // new attempt.
        setEnabled (false);
    }

    // A folder that exists but takes no files has no box of its own: the owner is told.
    ASSERT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].startsWith ("Unable to write the log file /proc/self/Tyx Control Panel log ")) << problems[0];

    // A usable folder afterwards works again.
    setFolder (folderA.getFullPathName());
    // Earlier failures must leave no lasting state: the same logger opens a file as soon as the
    // folder allows it.
    setEnabled (true);
    EXPECT_EQ (logger.getLogFile().getParentDirectory(), folderA);
}

// Four threads log while this one keeps switching the folder. A line may land in either folder or
// on standard error, so all three places are gathered and each line must be found exactly once.
TEST_F (DiagnosticLoggerTest, linesFromSeveralThreadsArriveWholeAndOnceWhileTheFileChanges)
{
    setEnabled (true);
    DiagnosticLogger logger (settings);

    constexpr int numThreads = 4;
    constexpr int linesPerThread = 300;
    // Counts the threads still writing, so the switching below ends with them, or after 200
    // rounds.
    std::atomic<int> running { numThreads };
    std::vector<std::thread> threads;

    // Started before the threads, because the first line to miss a file may come at once.
    StderrCapture captured;

    for (int t = 0; t < numThreads; ++t)
    {
        // t is copied, since the loop goes on changing it while the thread runs; the counter is
        // shared by reference.
        threads.emplace_back ([t, &running]
                              {
                                  for (int i = 0; i < linesPerThread; ++i)
                                      juce::Logger::writeToLog ("worker " + juce::String (t) + " line " + juce::String (i));

                                  --running; });
    }

    // Each switch passes through "off", so some lines go to stderr in between.
    for (int round = 0; running > 0 && round < 200; ++round)
        setFolder ((round % 2 == 0 ? folderB : folderA).getFullPathName());

    for (auto& thread : threads)
        thread.join();

    // All writers have been joined by now. Closing the logger and restoring the stream come before
    // the counting, so that nothing is added to the places being read.
    logger.close();
    captured.restore();

    std::map<juce::String, int> seen;
    const std::regex whole ("worker [0-9] line [0-9]+");

    auto note = [&] (const juce::String& line)
    {
        // Skips other text on standard error, such as a banner. Two lines run together would still
        // begin with "worker", but fail the pattern.
        if (line.startsWith ("worker"))
        {
            EXPECT_TRUE (std::regex_match (line.toStdString(), whole)) << line;
            ++seen[line];
        }
    };

    for (auto& folder : { folderA, folderB })
        for (auto& file : logFilesIn (folder))
            for (auto& line : stampedLines (file))
                note (withoutStamp (line));

    for (auto& line : juce::StringArray::fromLines (captured.text()))
        note (line);

    // 4 * 300 = 1200 different lines. This rules out lost ones, and the loop below rules out lines
    // written twice, for example to both a file and standard error.
    EXPECT_EQ (seen.size(), size_t (numThreads * linesPerThread));

    for (auto& [line, count] : seen)
        EXPECT_EQ (count, 1) << line;
}
