// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/QuitSignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Write end of the active watcher's pipe, or -1 without one. A signal handler gets no context
// pointer, so it finds the pipe through this global.
std::atomic<int> signalPipe { -1 };

extern "C" void handleQuitSignal (int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const auto savedErrno = errno;

    if (const auto fd = signalPipe.load(); fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe already holds a wake-up
    }

    errno = savedErrno;
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher (std::function<void()> callback)
    : onQuitSignal (std::move (callback))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (signalPipe.load() < 0); // one watcher at a time

    int fds[2];

    // O_NONBLOCK keeps the handler from stalling on a full pipe and lets readPending() stop at an
    // empty one.
    if (::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        juce::Logger::writeToLog ("Cannot watch for SIGTERM and SIGHUP: " + juce::String (std::strerror (errno)));
        return;
    }

    readFd = fds[0];
    writeFd = fds[1];
    // Set before the handlers are installed, so the first signal already finds the pipe.
    signalPipe = writeFd;

    juce::WeakReference<QuitSignalWatcher> weak (this);
    juce::LinuxEventLoop::registerFdCallback (readFd, [weak] (int)
                                              {
                                                  if (auto* watcher = weak.get())
                                                      watcher->readPending(); });

    struct sigaction action
    {
    };
    action.sa_handler = handleQuitSignal;
    sigemptyset (&action.sa_mask);
    // SA_RESTART resumes many interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, &previousTerm);
    ::sigaction (SIGHUP, &action, &previousHup);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (readFd < 0)
        return;

    ::sigaction (SIGTERM, &previousTerm, nullptr);
    ::sigaction (SIGHUP, &previousHup, nullptr);
    // Cleared before the pipe closes, because its descriptor number may be reused for another
    // file.
    signalPipe = -1;

    // Never close an fd that the event loop still watches.
    juce::LinuxEventLoop::unregisterFdCallback (readFd);
    ::close (readFd);
    ::close (writeFd);
}

void QuitSignalWatcher::readPending()
{
    // 100 waiting bytes take reads of 64 and 36, yet lead to one onQuitSignal call.
    char bytes[64];
    bool signalled = false;

    // One wake-up may carry several signals; read until the pipe is empty.
    while (::read (readFd, bytes, sizeof (bytes)) > 0)
        signalled = true;

    if (signalled && onQuitSignal != nullptr)
        onQuitSignal();
}
