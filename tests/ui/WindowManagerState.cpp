// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X connection and its lock come with its header only when asked for
// before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tests/ui/WindowManagerState.h"

#include "app/platform/XEventQueueWatch.h"
#include "tests/support/MessagePump.h"

// Xlib's macros (None, Success, Bool...) stay in this file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// The framework looks WM_STATE up once, as it opens its display, and never asks for it
// when no window manager has made it: made before the framework starts, as a window
// manager would have, minimised states can be told.
const struct WindowManagerStateAtom
{
    WindowManagerStateAtom()
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            XInternAtom (display, "WM_STATE", False);
            XSync (display, False);
            XCloseDisplay (display);
        }
    }
} windowManagerStateAtom;
} // namespace

namespace vorn::test
{
void setMinimisedByWindowManager (juce::Component& window, bool minimised)
{
    auto* peer = window.getPeer();
    auto* display = XOpenDisplay (nullptr);

    if (peer == nullptr || display == nullptr)
    {
        if (display != nullptr)
            XCloseDisplay (display);

        return;
    }

    const auto id = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto atom = XInternAtom (display, "WM_STATE", False);
    long data[2] = { minimised ? IconicState : NormalState, 0 };
    XChangeProperty (display, id, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*> (data), 2);

    if (minimised)
        XUnmapWindow (display, id);
    else
        XMapWindow (display, id);

    // The framework reads it on its own connection: the server has it once this returns.
    XSync (display, False);
    XCloseDisplay (display);
}

bool handleXEventsSentSoFar()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    // Everything the server sent before its answer to the sync waits in Xlib's queue
    // then; the watch wakes the framework's handler to take it.
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }

    XEventQueueWatch::serveNow();

    return pumpUntil ([display]
                      {
                          const juce::XWindowSystemUtilities::ScopedXLock lock;
                          return XEventsQueued (display, QueuedAlready) == 0; });
}
} // namespace vorn::test
