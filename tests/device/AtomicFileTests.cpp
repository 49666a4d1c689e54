// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/AtomicFile.h"
#include "tests/support/SocketFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// Every entry of a folder (hidden ones, sockets and FIFOs too) with its inode, kind and
// mode, without opening any of them.
juce::StringArray describeEntries (const juce::File& folder)
{
    juce::StringArray out;
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    // A folder that cannot be opened gives one entry without numbers, so it is never taken for an
    // empty folder.
    if (dir == nullptr)
        return { "unreadable" };

    while (auto* entry = ::readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        struct stat st;

        // lstat describes a link itself and not what it points to, so a link that was replaced by
        // a plain file shows up as another inode and mode. An entry that cannot be examined is
        // left out.
        if (name != "." && name != ".." && ::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &st) == 0)
            out.add (name + " " + juce::String ((juce::int64) st.st_ino) + " " + juce::String::toHexString ((int) st.st_mode));
    }

    ::closedir (dir);
    // readdir promises no order; without the sort, two lists of an unchanged folder could differ.
    out.sort (false);
    return out;
}

juce::StringArray namesOf (const juce::StringArray& entries)
{
    juce::StringArray names;

    // Cuts the mode and then the inode off the end, so spaces within the name survive: "a b 12
    // 81a4" becomes "a b 12", then "a b".
    for (const auto& entry : entries)
        names.add (entry.upToLastOccurrenceOf (" ", false, false).upToLastOccurrenceOf (" ", false, false));

    return names;
}

bool linkTo (const juce::String& target, const juce::File& link)
{
    // The target is stored as the text it is: it need not exist, and a relative one counts from
    // the link's own folder.
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

// Written directly: the framework's own write needs a longer name beside the file.
bool writeOld (const juce::File& f)
{
    // The mode counts only when the file is created, and the umask is taken off it; an existing
    // file keeps its mode and inode and loses just its contents.
    const auto fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto written = fd >= 0 && ::write (fd, "old", 3) == 3;

    if (fd >= 0)
        ::close (fd);

    return written;
}

// A leftover of a write cut off long ago, as the write names its temporary files.
bool leaveStaleTemporaryFile (const juce::File& f, const juce::String& name)
{
    const auto leftover = f.getSiblingFile (name);
    const struct timeval old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    // The times are set after the writing, which would otherwise move the modification time back
    // to the present.
    return writeOld (leftover) && ::utimes (leftover.getFullPathName().toRawUTF8(), old) == 0;
}
} // namespace

TEST (AtomicFile, TargetsOfEveryKindAreReplacedAsTheyAreOrLeftAlone)
{
    // Used for its unique name only: the folder itself comes into being as the parent of "other
    // folder" below.
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    const auto elsewhere = folder.getChildFile ("other folder");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (writeOld (elsewhere.getChildFile ("target")));
    ASSERT_EQ (::mkfifo (elsewhere.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0600), 0);

    // Only root can give a file to a foreign owner, so without root the ownership case runs with
    // its mode change alone.
    const auto isRoot = ::geteuid() == 0;

    // The longest name a folder's entry may have (255 bytes), in letters of three bytes
    // and of one: the temporary file's name must still fit beside it.
    const auto longest = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xb8\xac"), 84) + "abc";
    // 84 letters of three bytes make 252, and "abc" brings them to 255.
    ASSERT_EQ (longest.getNumBytesAsUTF8(), 255u);
    // 248 letters and the seven characters of the ending make 255 bytes again, here with one byte
    // to a character.
    const auto longestAscii = juce::String::repeatedString ("m", 248) + ".Tyx-A1";

    struct Case
    {
        juce::String name;
        // Puts the starting state in place at the given path; false means that the setup failed,
        // which ends the test.
        std::function<bool (const juce::File&)> make;
        // False when the write must fail and leave the entries of both folders as they were.
        bool written;
        juce::String target = {}; // where a written text goes when the file is a link, relative to the folder
        juce::String at = {};     // the file's path relative to the folder, when not its name
    };

    // The cases run in this order in one folder and leave their files there, so each name must be
    // new. The leftover beside the long ASCII name has 1 + 234 + 12 = 247 bytes, which is short
    // enough to be created.
    const Case cases[] = {
        { "plain", writeOld, true },
        { "missing", [] (const juce::File&)
          { return true; },
          true },
        { juce::String::fromUTF8 ("a name with spaces and Umlaute \xc3\xa4\xc3\xb6\xc3\xbc"), writeOld, true },
        { longest, writeOld, true },
        { longestAscii, [&] (const juce::File& f)
          { return writeOld (f) && leaveStaleTemporaryFile (f, "." + longestAscii.substring (0, 234) + ".tmp1234abcd"); },
          true },
        { "private", [] (const juce::File& f)
          { return writeOld (f) && ::chmod (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          true },
        { "of another owner and group", [&] (const juce::File& f)
          { return writeOld (f) && ::chmod (f.getFullPathName().toRawUTF8(), 0640) == 0 && (! isRoot || ::chown (f.getFullPathName().toRawUTF8(), 4242, 4243) == 0); },
          true },
        { "link into another folder", [&] (const juce::File& f)
          { return linkTo ("other folder/target", f); },
          true, "other folder/target" },
        { "dangling link into another folder", [&] (const juce::File& f)
          { return linkTo ("other folder/new", f); },
          true, "other folder/new" },
        // The kernel takes "..", as any part of a link, from where the folder really is.
        { "dangling link in a linked folder", [&] (const juce::File& f)
          { return folder.getChildFile ("real/sub").createDirectory().wasOk() && linkTo ("real/sub", folder.getChildFile ("linked folder")) && linkTo ("../up", f); },
          true, "real/up", "linked folder/dangling" },
        { "folder", [] (const juce::File& f)
          { return f.createDirectory().wasOk(); },
          false },
        { "FIFO", [] (const juce::File& f)
          { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          false },
        { "link to a FIFO", [&] (const juce::File& f)
          { return linkTo (elsewhere.getChildFile ("fifo").getFullPathName(), f); },
          false },
        { "socket", [] (const juce::File& f)
          { return vorn::test::makeSocketFile (f.getFullPathName()); },
          false },
        { "link to the null device", [] (const juce::File& f)
          { return linkTo ("/dev/null", f); },
          false },
        { "loop of links", [] (const juce::File& f)
          { return linkTo (f.getFileName(), f); },
          false },
        { "below a plain file", [&] (const juce::File& f)
          { return writeOld (f.getParentDirectory()); },
          false,
          {},
          "plain file/inside" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.at.isEmpty() ? c.name : c.at);
        ASSERT_TRUE (c.make (file));

        const auto written = c.target.isEmpty() ? file : folder.getChildFile (c.target);
        struct stat before;
        // stat follows links, so this is false for a missing file and for a dangling link. Only
        // when it is true does "before" hold anything to compare with.
        const auto existed = ::stat (written.getFullPathName().toRawUTF8(), &before) == 0;
        // Taken after the setup, so that only changes made by the write can show.
        const auto entriesBefore = describeEntries (folder);
        const auto elsewhereBefore = describeEntries (elsewhere);

        const auto result = AtomicFile::write (file, juce::String ("new"));

        if (! c.written)
        {
            EXPECT_TRUE (result.failed());
            // The entries are compared with inode and mode, so a node replaced by another of the
            // same name is noticed too.
            EXPECT_EQ (describeEntries (folder), entriesBefore);
            EXPECT_EQ (describeEntries (elsewhere), elsewhereBefore);
            continue;
        }

        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();

        if (result.failed())
            continue;

        EXPECT_EQ (written.loadFileAsString(), "new");
        // A link must still be a link afterwards, with the new text in its target; a plain file
        // must not have become one.
        EXPECT_EQ (file.isSymbolicLink(), c.target.isNotEmpty());

        // No temporary file is left, nor one of a write cut off long ago.
        juce::StringArray expectedNames;

        // The planted leftover is in the list from before, but the write is expected to remove it,
        // so its name is dropped here.
        for (const auto& name : namesOf (entriesBefore))
            if (! name.endsWith (".tmp1234abcd"))
                expectedNames.add (name);

        // Matters for the missing file, which the write adds. The file reached through "linked
        // folder" has another parent path and must not be expected among this folder's names.
        if (file.getParentDirectory() == folder)
            expectedNames.addIfNotAlreadyThere (file.getFileName());

        // A name added above stands at the end, while the list it is compared with is sorted.
        expectedNames.sort (false);
        EXPECT_EQ (namesOf (describeEntries (folder)), expectedNames);

        if (existed)
        {
            struct stat after;
            ASSERT_EQ (::stat (written.getFullPathName().toRawUTF8(), &after), 0);
            // The mode holds the kind of file as well as its permissions, so a private file must
            // stay at 0600 and not get the default of a new one.
            EXPECT_EQ (after.st_mode, before.st_mode);
            EXPECT_EQ (after.st_uid, before.st_uid);
            EXPECT_EQ (after.st_gid, before.st_gid);
        }
    }

    if (! isRoot)
        std::cout << "of another owner and group: written as this user's own file; giving it to another needs root" << std::endl;

    ::unlink (folder.getChildFile ("socket").getFullPathName().toRawUTF8());
    folder.deleteRecursively();
}
