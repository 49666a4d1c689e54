// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimulatedUnitFileBacking.h"
#include "simulator/SimulatedUnitState.h"

#include "device/AtomicFile.h"
#include "device/ExternalXml.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SimulatedUnit::FileBacking::FileBacking (const juce::File& f)
    : file (f)
{
    // The folder may be writable by others: a link or a hard link planted under the
    // lock's name must not make the write count go into whatever it points at.
    const auto lockPath = file.getSiblingFile ("." + file.getFileName() + ".lock").getFullPathName();
    lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);

    struct stat st;

    if (lockFd >= 0 && (::fstat (lockFd, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_nlink != 1))
    {
        ::close (lockFd);
        lockFd = -1;
    }

    if (lockFd < 0)
        lockProblem = "unusable lock file " + lockPath;

    // Every request looks at the file: from its folder, that is one name to look up
    // rather than the whole path.
    folderFd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

SimulatedUnit::FileBacking::~FileBacking()
{
    if (lockFd >= 0)
        ::close (lockFd);

    if (folderFd >= 0)
        ::close (folderFd);
}

SimulatedUnit::FileBacking::ScopedFileLock::ScopedFileLock (const FileBacking& b)
    : fd (b.lockFd)
{
    if (fd >= 0)
        while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
}

SimulatedUnit::FileBacking::ScopedFileLock::~ScopedFileLock()
{
    if (fd >= 0)
        ::flock (fd, LOCK_UN);
}

bool SimulatedUnit::FileBacking::load (State& s, juce::String& error)
{
    const auto signature = currentSignature();

    if (! signature.has_value())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    juce::String refusal;
    bool readable = false;
    const auto xml = ExternalXml::readFile (file, refusal, readable);

    if (xml == nullptr)
    {
        error = readable ? file.getFileName() + " is not XML: " + refusal : "cannot read " + file.getFullPathName();
        return false;
    }

    State fresh;
    fresh.locationId = locationIdForFileName (file.getFileName());

    fresh.keepVolatileStateOf (s);

    if (! fresh.fromXml (*xml, error))
    {
        error = file.getFileName() + ": " + error;
        return false;
    }

    s = std::move (fresh);
    known = signature;
    return true;
}

bool SimulatedUnit::FileBacking::sync (State& s)
{
    const auto signature = currentSignature();

    if (! signature.has_value())
        return false;

    if (signature == known)
        return true;

    juce::String error;

    if (load (s, error))
        return true;

    reportOnce ("Simulated unit file not read: " + error);
    return false;
}

bool SimulatedUnit::FileBacking::save (const State& s)
{
    if (write (s))
        return true;

    reportOnce ("Simulated unit cannot write " + file.getFullPathName());
    return false;
}

bool SimulatedUnit::FileBacking::write (const State& s)
{
    const auto text = s.toXml()->toString().replace ("\r\n", "\n");

    // A file taken out while this change was made stays out: the unit has left.
    const auto missing = known.has_value() ? AtomicFile::Missing::refuse : AtomicFile::Missing::create;

    if (AtomicFile::write (file, text, missing).failed())
        return false;

    writeGeneration (readGeneration() + 1);
    known = currentSignature();
    return true;
}

void SimulatedUnit::FileBacking::reportOnce (const juce::String& message)
{
    if (message != lastError)
        juce::Logger::writeToLog (message);

    lastError = message;
}

std::optional<SimulatedUnit::FileBacking::Signature> SimulatedUnit::FileBacking::currentSignature() const
{
    struct stat st;

    // A file not found in the folder that was opened is looked up by its path too: the
    // folder may have been removed and made anew.
    const auto found = (folderFd >= 0 && ::fstatat (folderFd, fileName.toRawUTF8(), &st, 0) == 0) || ::stat (file.getFullPathName().toRawUTF8(), &st) == 0;

    if (! found || ! S_ISREG (st.st_mode))
        return {};

    return Signature { readGeneration(), st.st_ino, (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, st.st_size };
}

juce::uint64 SimulatedUnit::FileBacking::readGeneration() const
{
    juce::uint8 bytes[8] = {};

    if (lockFd < 0 || ::pread (lockFd, bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
        return 0;

    return juce::ByteOrder::littleEndianInt64 (bytes);
}

void SimulatedUnit::FileBacking::writeGeneration (juce::uint64 generation) const
{
    juce::uint8 bytes[8];

    for (int i = 0; i < 8; ++i)
        bytes[i] = (juce::uint8) (generation >> (8 * i));

    if (lockFd >= 0)
        [[maybe_unused]]
        const auto written = ::pwrite (lockFd, bytes, sizeof (bytes), 0);
}
