// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/FirstDrawWatcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <ctime>
#include <map>
#include <poll.h>

// Timestamps the first drawing of a large enough window over an X connection of its own. The
// constructor subscribes to window creation under the root. waitForFirstDraw() passes new windows
// to watch(), which gives them damage objects, then takes the time from their damage events. The
// map of those objects outlives a wait, so reset() has to run between two programs.
struct FirstDrawWatcher::Opaque
{
    std::map<Window, Damage> damages;
};

namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}
} // namespace

FirstDrawWatcher::FirstDrawWatcher()
    : watched (std::make_unique<Opaque>())
{
    auto* d = XOpenDisplay (nullptr);

    if (d == nullptr)
        return;

    int errorBase = 0;

    if (! XDamageQueryExtension (d, &damageEventBase, &errorBase))
    {
        XCloseDisplay (d);
        return;
    }

    // A new top-level window is a child of the root: its creation is reported there.
    XSelectInput (d, DefaultRootWindow (d), SubstructureNotifyMask);
    // Makes sure the server has the subscription before the constructor returns, so a program
    // started afterwards cannot create its window unnoticed.
    XSync (d, False);
    display = d;
}

FirstDrawWatcher::~FirstDrawWatcher()
{
    if (display != nullptr)
    {
        reset();
        XCloseDisplay (asDisplay (display));
    }
}

void FirstDrawWatcher::reset()
{
    if (display == nullptr)
        return;

    // A window that has gone took its damage object with it; the errors are ignored.
    auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                       { return 0; });

    for (const auto& [window, damage] : watched->damages)
        XDamageDestroy (asDisplay (display), damage);

    // Waits for errors from the destroy requests while the silent handler is still installed, and
    // discards queued events so the next wait starts with none.
    XSync (asDisplay (display), True);
    XSetErrorHandler (previous);
    watched->damages.clear();
}

void FirstDrawWatcher::watch (unsigned long window)
{
    if (watched->damages.count (window) == 0)
        watched->damages[window] = XDamageCreate (asDisplay (display), window, XDamageReportNonEmpty);
}

double FirstDrawWatcher::waitForFirstDraw (int minimumWidth, int minimumHeight, int timeoutMs)
{
    if (display == nullptr)
        return -1.0;

    auto* d = asDisplay (display);
    const auto deadline = now() + timeoutMs * 1000.0;
    // A window can vanish before its requests arrive, and Xlib's default error handler would end
    // the process.
    auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent*)
                                       { return 0; });
    double drawnAt = -1.0;

    while (drawnAt < 0.0 && now() < deadline)
    {
        // XPending also flushes buffered requests, such as a new XDamageCreate, before the poll.
        // The 5 ms limit there lets the deadline be checked again.
        if (XPending (d) == 0)
        {
            pollfd fd { ConnectionNumber (d), POLLIN, 0 };
            ::poll (&fd, 1, 5);
            continue;
        }

        XEvent event;
        XNextEvent (d, &event);

        if (event.type == CreateNotify)
        {
            watch (event.xcreatewindow.window);
        }
        else if (event.type == damageEventBase + XDamageNotify)
        {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&> (event);
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (d, notify.drawable, &attributes) != 0 && attributes.map_state == IsViewable && attributes.width >= minimumWidth && attributes.height >= minimumHeight)
            {
                drawnAt = now();
            }

            // Report the next drawing too, for a window that was too small.
            XDamageSubtract (d, notify.damage, None, None);
        }
    }

    XSetErrorHandler (previous);
    return drawnAt;
}

double FirstDrawWatcher::now()
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    // For example, 2 s and 500,000 ns give 2,000,500 microseconds.
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) / 1.0e3;
}
