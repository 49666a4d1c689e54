// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/WindowManagerState.h"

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
} // namespace vorn::test
