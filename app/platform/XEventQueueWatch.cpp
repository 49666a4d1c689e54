// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X declarations (its connection, its Xlib calls and their lock) come
// with its header only when asked for before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/platform/XEventQueueWatch.h"

XEventQueueWatch* XEventQueueWatch::running = nullptr;

XEventQueueWatch::XEventQueueWatch()
{
    running = this;
    startTimer (periodMs);
}

XEventQueueWatch::~XEventQueueWatch()
{
    stopTimer();

    if (running == this)
        running = nullptr;
}

void XEventQueueWatch::beat (int beatsStoodFor)
{
    if (running != nullptr)
        running->serveOnBeat (beatsStoodFor);
}

void XEventQueueWatch::serveOnBeat (int beatsStoodFor)
{
    lastBeatMs = juce::Time::getMillisecondCounterHiRes();

    // A window that has just shown is served at once, and from now on by the watch's
    // own ticks.
    if (isAnyWindowVisible())
    {
        if (getTimerInterval() != periodMs)
        {
            serveNow();
            startTimer (periodMs);
        }

        return;
    }

    // While no window shows, what waits concerns no window on the screen: a few times
    // a second is enough, on the beat, so that a hidden program wakes once per beat.
    // The watch's own tick only stands in when the beats stop.
    if ((beatsHidden += beatsStoodFor) >= beatsPerHiddenServe)
    {
        beatsHidden = 0;
        serveNow();
        stopMousePoll();
    }

    if (getTimerInterval() != whileBeatsServePeriodMs)
        startTimer (whileBeatsServePeriodMs);
}

void XEventQueueWatch::timerCallback()
{
    const auto showing = isAnyWindowVisible();
    // Seldom beats come once in a hidden period: only a beat missed altogether counts.
    const auto beating = juce::Time::getMillisecondCounterHiRes() - lastBeatMs < 2 * hiddenPeriodMs;

    if (! showing && beating)
        return;

    serveNow();

    if (! showing)
        stopMousePoll();

    if (const auto period = showing ? periodMs : hiddenPeriodMs; getTimerInterval() != period)
        startTimer (period);
}

bool XEventQueueWatch::isAnyWindowVisible()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getComponent().isVisible())
            return true;

    return false;
}

void XEventQueueWatch::stopMousePoll()
{
    // While any text editor or tooltip exists, the framework asks the X server for the
    // mouse position ten times a second, to pass its moves to them. With no window of
    // ours on the screen no move concerns them; the next mouse event over a window, or
    // a tooltip made when one shows, starts the poll again. (The desktop's timer is a
    // private base; a cast in the C form may still reach it.)
    auto* poll = (juce::Timer*) &juce::Desktop::getInstance();

    if (poll->isTimerRunning())
        poll->stopTimer();
}

void XEventQueueWatch::serveNow()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    // Requests left in the buffer (a window to map, say) would wait for the next flush.
    x->xFlush (display);

    // Counting what Xlib holds already reads nothing from the socket.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;

    ::Window window = 0;

    for (int i = 0; i < juce::ComponentPeer::getNumPeers() && window == 0; ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (window == 0)
        return;

    // A client message of a type of our own (never None: the framework compares the
    // type with atoms that are None where no one made them): the framework reads it,
    // with everything queued before it, and ignores it.
    static const auto wakeType = x->xInternAtom (display, "VORN_TYX_WAKE", False);

    if (wakeType == None)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window;
    wake.xclient.message_type = wakeType;
    wake.xclient.format = 8;
    x->xSendEvent (display, window, False, NoEventMask, &wake);
    x->xFlush (display);
}
