// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const juce::String temporaryMark (".tmp");

// The hexadecimal digits of a 64-bit token, at most.
constexpr int tokenDigits = 16;

// The file's name is cut short where the whole temporary name would be longer than a
// folder's entry may be: a file with a name near that length is saved as any other.
juce::String temporaryPrefix (const juce::File& file)
{
    auto name = file.getFileName();
    const auto room = NAME_MAX - 1 - temporaryMark.length() - tokenDigits;

    while ((int) name.getNumBytesAsUTF8() > room)
        name = name.dropLastCharacters (1);

    return "." + name + temporaryMark;
}

bool isHex (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789abcdefABCDEF");
}

juce::String describe (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace

//==============================================================================
/*  An exclusive flock on the folder, for as long as it lives. Without one (a file
    system that has none) writes still go ahead; only the removal of leftovers, which
    needs to know that no writer of ours is at work, is skipped.
*/
class AtomicFile::FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            return;

        int result;

        while ((result = ::flock (fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }

        held = result == 0;
    }

    ~FolderLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isHeld() const noexcept { return held; }

    /** The folder's entries (the rename) on disk too. */
    void sync() const
    {
        if (fd >= 0)
            ::fsync (fd);
    }

private:
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderLock)
};

//==============================================================================
juce::File AtomicFile::getWriteTarget (const juce::File& file)
{
    char resolved[PATH_MAX];

    if (! file.isSymbolicLink())
        return file;

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));

    // A link to a file that is not there yet: the write makes it where the link points,
    // a relative target (".." among it) taken from where the link's folder really is.
    auto target = file;

    for (int depth = 0; depth < 40 && target.isSymbolicLink(); ++depth)
    {
        auto folder = target.getParentDirectory();

        if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (resolved));

        target = folder.getChildFile (target.getNativeLinkedTarget());
    }

    return target;
}

bool AtomicFile::isReadOnlyForUser (const juce::File& file)
{
    struct stat st;

    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return false;

    // The owner's own bit counts, also for a user whom access() would let write.
    if (st.st_uid == ::geteuid())
        return (st.st_mode & S_IWUSR) == 0;

    return ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0 && errno == EACCES;
}

bool AtomicFile::isTemporaryFileOf (const juce::String& name, const juce::String& prefix)
{
    return name.startsWith (prefix) && isHex (name.substring (prefix.length()));
}

void AtomicFile::removeStaleTemporaryFiles (const juce::File& file, bool frameworkNames)
{
    const auto target = getWriteTarget (file);
    const FolderLock lock (target.getParentDirectory());

    if (lock.isHeld())
        removeStaleLocked (target, frameworkNames);
}

void AtomicFile::removeStaleLocked (const juce::File& target, bool frameworkNames)
{
    const auto folder = target.getParentDirectory();
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return;

    const auto stem = target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    const auto now = std::time (nullptr);
    const auto prefix = temporaryPrefix (target);

    while (auto* entry = ::readdir (dir))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        bool ours = isTemporaryFileOf (name, prefix);

        if (! ours && frameworkNames && name.startsWith (stem) && name.endsWith (extension))
            ours = isHex (name.substring (stem.length(), name.length() - extension.length()));

        if (! ours)
            continue;

        // A writer that does not take the lock may still be at work on a young one.
        const auto path = folder.getChildFile (name).getFullPathName();
        struct stat st;

        if (::lstat (path.toRawUTF8(), &st) == 0 && ! S_ISDIR (st.st_mode) && now - st.st_mtime > staleSeconds)
            ::unlink (path.toRawUTF8());
    }

    ::closedir (dir);
}

juce::Result AtomicFile::write (const juce::File& file, const juce::String& text, Missing missing)
{
    return write (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), missing);
}

juce::Result AtomicFile::write (const juce::File& file, const void* data, size_t numBytes, Missing missing)
{
    const auto target = getWriteTarget (file);
    const auto targetPath = target.getFullPathName();
    const FolderLock lock (target.getParentDirectory());

    if (lock.isHeld())
        removeStaleLocked (target, false);

    // The mode of the file that is there stays; a new file gets the usual one.
    struct stat st;
    const auto existed = ::stat (targetPath.toRawUTF8(), &st) == 0;

    // A path that cannot be looked at (a loop of links, say) is not a missing file:
    // the rename would put a file in place of the link.
    if (! existed && errno != ENOENT)
        return juce::Result::fail (targetPath + ": " + describe (errno));

    if (existed && ! S_ISREG (st.st_mode))
        return juce::Result::fail (targetPath + ": not a regular file");

    if (existed && isReadOnlyForUser (target))
        return juce::Result::fail (targetPath + ": read-only");

    if (! existed && missing == Missing::refuse)
        return juce::Result::fail (targetPath + ": " + describe (ENOENT));

    // An unpredictable name, made here: nothing planted in the folder stands in for it.
    const auto prefix = temporaryPrefix (target);
    juce::String tempPath;
    int fd = -1;

    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        juce::uint64 token = 0;

        if (::getrandom (&token, sizeof (token), 0) != (ssize_t) sizeof (token))
            return juce::Result::fail (targetPath + ": " + describe (errno));

        tempPath = target.getSiblingFile (prefix + juce::String::toHexString ((juce::int64) token)).getFullPathName();
        fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return juce::Result::fail (targetPath + ": " + describe (errno));

    int error = 0;

    // Before the text goes in: the temporary file is never more open than the file. Its
    // owner and group first, where this user may give them (root any, others a group
    // of their own), so that a save by root or by a member of the file's group leaves
    // the file to those who had it; the mode after, as a change of owner clears the
    // set-id bits.
    if (existed && ::fchown (fd, st.st_uid, st.st_gid) != 0 && ::fchown (fd, (uid_t) -1, st.st_gid) != 0)
    {
        // Neither: the file becomes this user's, with the mode it had.
    }

    if (existed && ::fchmod (fd, st.st_mode & 07777) != 0)
        error = errno;

    const auto* bytes = static_cast<const char*> (data);

    for (size_t done = 0; error == 0 && done < numBytes;)
    {
        const auto n = ::write (fd, bytes + done, numBytes - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += (size_t) n;
    }

    if (error == 0 && ::fsync (fd) != 0)
        error = errno;

    if (::close (fd) != 0 && error == 0)
        error = errno;

    if (error == 0)
    {
        if (existed)
        {
            // Exchanged, not renamed over: a file removed since it was looked at stays
            // removed (the exchange finds nothing), and the old text goes with the
            // temporary name.
            if (::renameat2 (AT_FDCWD, tempPath.toRawUTF8(), AT_FDCWD, targetPath.toRawUTF8(), RENAME_EXCHANGE) != 0)
            {
                error = errno;

                // A file system that cannot exchange: as close as a rename comes.
                if ((error == EINVAL || error == ENOSYS) && ::access (targetPath.toRawUTF8(), F_OK) == 0)
                    error = ::rename (tempPath.toRawUTF8(), targetPath.toRawUTF8()) == 0 ? 0 : errno;
            }
        }
        else if (::rename (tempPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
        {
            error = errno;
        }
    }

    // After an exchange it holds the old text; after a failure the new one.
    ::unlink (tempPath.toRawUTF8());

    if (error != 0)
        return juce::Result::fail (targetPath + ": " + (error == ENOENT && existed ? juce::String ("removed while it was written") : describe (error)));

    lock.sync();
    return juce::Result::ok();
}
