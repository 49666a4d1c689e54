// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/ProgramScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
::Display* ownDisplay = nullptr;
XErrorHandler previousHandler = nullptr;

// A program window may vanish between the listing of the windows and the question
// about one of them: that is no error of the test's own connection.
int ignoreVanishedWindows (::Display* x, XErrorEvent* error)
{
    if (x == ownDisplay && error->error_code == BadWindow)
        return 0;

    return previousHandler != nullptr ? previousHandler (x, error) : 0;
}
} // namespace

struct ProgramScreen::Display
{
    ::Display* x = nullptr;
};

ProgramScreen::ProgramScreen()
{
    auto* x = XOpenDisplay (nullptr);

    if (x == nullptr)
        return;

    display = new Display { x };
    ownDisplay = x;
    previousHandler = XSetErrorHandler (ignoreVanishedWindows);
    protocolsAtom = XInternAtom (x, "WM_PROTOCOLS", False);
    deleteWindowAtom = XInternAtom (x, "WM_DELETE_WINDOW", False);
    pidAtom = XInternAtom (x, "_NET_WM_PID", False);
    XSync (x, False);
}

ProgramScreen::~ProgramScreen()
{
    if (display != nullptr)
    {
        XSetErrorHandler (previousHandler);
        ownDisplay = nullptr;
        XCloseDisplay (display->x);
    }

    delete display;
}

std::vector<ProgramScreen::Window> ProgramScreen::getShownWindows() const
{
    std::vector<Window> shown;

    if (display == nullptr)
        return shown;

    auto* x = display->x;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (x, DefaultRootWindow (x), &root, &parent, &children, &count) == 0)
        return shown;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (x, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;

        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        long pid = 0;

        if (XGetWindowProperty (x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) == Success && data != nullptr)
        {
            if (items == 1)
                pid = *reinterpret_cast<long*> (data);

            XFree (data);
        }

        if (pid == 0 || pid == (long) ::getpid())
            continue;

        Window window;
        window.id = children[i];
        window.bounds = { attributes.x, attributes.y, attributes.width, attributes.height };

        XTextProperty name {};

        if (XGetWMName (x, children[i], &name) != 0 && name.value != nullptr)
        {
            window.title = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems);
            XFree (name.value);
        }

        shown.push_back (window);
    }

    if (children != nullptr)
        XFree (children);

    return shown;
}

std::unique_ptr<ProgramScreen::Window> ProgramScreen::findShown (const juce::String& title) const
{
    for (auto& window : getShownWindows())
        if (window.title == title)
            return std::make_unique<Window> (window);

    return nullptr;
}

bool ProgramScreen::waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

void ProgramScreen::askToClose (const Window& window) const
{
    if (display == nullptr)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = protocolsAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindowAtom;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display->x, window.id, False, NoEventMask, &event);
    XSync (display->x, False);
}

void ProgramScreen::click (juce::Point<int> where) const
{
    if (display == nullptr)
        return;

    auto* x = display->x;
    XTestFakeMotionEvent (x, -1, where.x, where.y, CurrentTime);
    XSync (x, False);
    juce::Thread::sleep (100);
    XTestFakeButtonEvent (x, 1, True, CurrentTime);
    XSync (x, False);
    juce::Thread::sleep (100);
    XTestFakeButtonEvent (x, 1, False, CurrentTime);
    XSync (x, False);
}
} // namespace vorn::test
