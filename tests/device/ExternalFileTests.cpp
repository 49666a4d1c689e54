// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalFile.h"
#include "tests/support/SocketFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Whether anyone opened the node at path (a link is followed) between the watch's
// start and opened(): the kernel tells each open, whether or not anything is read.
class OpenWatch
{
public:
    explicit OpenWatch (const juce::String& path)
        : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watching = ::inotify_add_watch (fd, path.toRawUTF8(), IN_OPEN) >= 0;
    }

    ~OpenWatch()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const { return watching; }

    bool opened() const
    {
        alignas (inotify_event) char buffer[4096];
        return ::read (fd, buffer, sizeof (buffer)) > 0;
    }

private:
    int fd = -1;
    bool watching = false;
};
} // namespace

TEST (ExternalFile, ReadsOnlyRegularFilesUpToTheLimitAndNeverWaits)
{
    using Outcome = ExternalFile::Outcome;

    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto path = [&] (const char* name)
    { return folder.getChildFile (name).getFullPathName(); };
    const auto linkTo = [] (const juce::String& target, const juce::String& link)
    { return ::symlink (target.toRawUTF8(), link.toRawUTF8()) == 0; };

    ASSERT_TRUE (juce::File (path ("plain")).replaceWithText ("<a/>"));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::String&)> make; // null: the plain file itself
        juce::int64 limit;
        Outcome outcome;
        const char* text;
        bool leftUnopened = false; // a node of the test's own, so that an open of it is seen
    };

    // Each of the refused ones, read as the framework reads a file, would wait for a
    // writer, fill the memory or take its time over gigabytes.
    const Case cases[] = {
        { "plain", nullptr, 4, Outcome::read, "<a/>" },
        { "one byte over the limit", nullptr, 3, Outcome::tooLarge, "" },
        { "link", [&] (const juce::String& p)
          { return linkTo (path ("plain"), p); },
          4, Outcome::read, "<a/>" },
        { "empty", [] (const juce::String& p)
          { return juce::File (p).create().wasOk(); },
          4, Outcome::read, "" },
        { "missing", [] (const juce::String&)
          { return true; },
          4, Outcome::unreadable, "" },
        { "dangling link", [&] (const juce::String& p)
          { return linkTo (path ("nowhere"), p); },
          4, Outcome::unreadable, "" },
        { "link loop", [&] (const juce::String& p)
          { return linkTo (p, p); },
          4, Outcome::unreadable, "" },
        { "folder", [] (const juce::String& p)
          { return juce::File (p).createDirectory().wasOk(); },
          4, Outcome::unreadable, "", true },
        { "FIFO", [] (const juce::String& p)
          { return ::mkfifo (p.toRawUTF8(), 0600) == 0; },
          4, Outcome::unreadable, "", true },
        { "link to a FIFO", [&] (const juce::String& p)
          { return linkTo (path ("FIFO"), p); },
          4, Outcome::unreadable, "", true },
        { "socket", vorn::test::makeSocketFile, 4, Outcome::unreadable, "" },
        { "link to the zero device", [&] (const juce::String& p)
          { return linkTo ("/dev/zero", p); },
          4, Outcome::unreadable, "" },
        { "link to the null device", [&] (const juce::String& p)
          { return linkTo ("/dev/null", p); },
          4, Outcome::unreadable, "" },
        { "longer than its size says, as proc files are", [&] (const juce::String& p)
          { return linkTo ("/proc/self/maps", p); },
          4, Outcome::tooLarge, "" },
        { "4 GiB", [] (const juce::String& p)
          { return juce::File (p).create().wasOk() && ::truncate (p.toRawUTF8(), (off_t) 4 << 30) == 0; },
          1 << 20, Outcome::tooLarge, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = c.make == nullptr ? path ("plain") : path (c.name);

        if (c.make != nullptr)
        {
            ASSERT_TRUE (c.make (file));
        }

        // Opening a device can act on it; opening a FIFO wakes a writer that waits.
        std::optional<OpenWatch> watch;

        if (c.leftUnopened)
        {
            watch.emplace (file);
            ASSERT_TRUE (watch->isWatching());
        }

        const auto contents = ExternalFile::read (juce::File (file), c.limit);
        EXPECT_EQ (contents.outcome, c.outcome);
        EXPECT_EQ (contents.bytes.toString(), c.text);

        if (c.leftUnopened)
        {
            EXPECT_FALSE (watch->opened());
        }
    }

    // The framework's removal passes a socket by.
    ::unlink (path ("socket").toRawUTF8());
    folder.deleteRecursively();
}
