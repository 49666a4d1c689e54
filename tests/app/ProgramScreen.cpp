// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/ProgramScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace vorn::test
{
namespace
{
::Display* screenConnection = nullptr;
// Xlib's error handler is one plain function for the whole process and gets no pointer to an
// object, so its state has to live at file level. It can serve one ProgramScreen at a time.
XErrorHandler previousErrorHandler = nullptr;

// The program may close a window between the moment it is listed and the moment its
// properties are asked for; Xlib's own handler would end the test process for that.
int ignoreVanishedWindows (::Display* x, XErrorEvent* error)
{
    // Once the error is swallowed, the failed request returns its failure value, which
    // getWindows() and its helpers test for.
    if (x == screenConnection && (error->error_code == BadWindow || error->error_code == BadDrawable))
        return 0;

    return previousErrorHandler != nullptr ? previousErrorHandler (x, error) : 0;
}
} // namespace

// Inside ProgramScreen, plain Display and Window mean the nested types; Xlib's own are written
// with leading colons.
struct ProgramScreen::Display
{
    ::Display* x = nullptr;
};

namespace
{
// Other processes' windows come and go between two requests about them.
int ignoreXError (::Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

ProgramScreen::ProgramScreen()
{
    XSetErrorHandler (ignoreXError);
    // A null name makes Xlib take the display from the DISPLAY environment variable. Without a
    // connection the methods that need one return early with an empty result or do nothing.
    auto* x = XOpenDisplay (nullptr);

    if (x == nullptr)
        return;

    display = new Display { x };
    screenConnection = x;
    previousErrorHandler = XSetErrorHandler (ignoreVanishedWindows);
    protocolsAtom = XInternAtom (x, "WM_PROTOCOLS", False);
    deleteWindowAtom = XInternAtom (x, "WM_DELETE_WINDOW", False);
    pidAtom = XInternAtom (x, "_NET_WM_PID", False);
    XSync (x, False);
}

ProgramScreen::~ProgramScreen()
{
    if (display != nullptr)
    {
        // Closing first flushes what is still queued, and errors from that must find the handler
        // and screenConnection in place.
        XCloseDisplay (display->x);
        XSetErrorHandler (previousErrorHandler);
        screenConnection = nullptr;
    }

    delete display;
}

namespace
{
// Returns the process ID a window states about itself, or 0 when it has none.
long readPid (::Display* x, ::Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    long pid = 0;

    if (XGetWindowProperty (x, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) == Success && data != nullptr)
    {
        // Xlib hands out 32-bit property items as C longs, even where a long has 64 bits, hence
        // the cast. A request for a missing property also succeeds, with no items.
        if (items == 1)
            pid = *reinterpret_cast<long*> (data);

        XFree (data);
    }

    return pid;
}

// The window itself, or the client a window manager's frame holds (a few levels down).
::Window findClient (::Display* x, ::Window window, Atom pidAtom, long& pid, int depth = 0)
{
    if ((pid = readPid (x, window, pidAtom)) != 0)
        return window;

    // The outer window is depth 0, so the search ends three levels below it.
    if (depth >= 3)
        return 0;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ::Window found = 0;

    // The loop stops at the first client found; another round would overwrite pid with that of a
    // different window.
    if (XQueryTree (x, window, &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findClient (x, children[i], pidAtom, pid, depth + 1);

    if (children != nullptr)
        XFree (children);

    return found;
}
} // namespace

std::vector<ProgramScreen::Window> ProgramScreen::getShownWindows() const
{
    return getWindows (true);
}

// Walks the root window's children, finds the client in each and collects its details. A window
// can vanish between any two requests, so one whose attributes cannot be read is skipped.
std::vector<ProgramScreen::Window> ProgramScreen::getWindows (bool shownOnly) const
{
    std::vector<Window> windows;

    if (display == nullptr)
        return windows;

    auto* x = display->x;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (x, DefaultRootWindow (x), &root, &parent, &children, &count) == 0)
        return windows;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (x, children[i], &attributes) == 0 || (shownOnly && attributes.map_state != IsViewable))
            continue;

        long pid = 0;
        const auto client = findClient (x, children[i], (Atom) pidAtom, pid);

        // Leaves out windows that state no process, and those of the test itself.
        if (client == 0 || pid == 0 || pid == (long) ::getpid())
            continue;

        XWindowAttributes clientAttributes {};

        if (XGetWindowAttributes (x, client, &clientAttributes) == 0)
            continue;

        Window window;
        window.id = client;
        window.pid = pid;
        // With a window manager the child is a frame around the client, and both have to be
        // viewable.
        window.shown = attributes.map_state == IsViewable && clientAttributes.map_state == IsViewable;
        // XQueryTree lists children from bottom to top, so a higher number is nearer the front.
        // Skipped windows leave gaps: if only children 1 and 4 are kept, their positions are 1 and
        // 4.
        window.stackPosition = (int) i;

        if (shownOnly && ! window.shown)
            continue;

        int screenX = 0, screenY = 0;
        ::Window ignored = 0;
        // A client's own position is relative to its frame, so its origin is translated to the
        // root window: a client at 4, 24 in a frame at 100, 50 gives 104, 74.
        XTranslateCoordinates (x, client, DefaultRootWindow (x), 0, 0, &screenX, &screenY, &ignored);
        window.bounds = { screenX, screenY, clientAttributes.width, clientAttributes.height };

        ::Window owner = 0;

        if (XGetTransientForHint (x, client, &owner) != 0)
            window.transientFor = owner;

        XTextProperty name {};

        if (XGetWMName (x, client, &name) != 0 && name.value != nullptr)
        {
            window.title = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems);
            XFree (name.value);
        }

        windows.push_back (window);
    }

    if (children != nullptr)
        XFree (children);

    return windows;
}

juce::String ProgramScreen::describeWindows() const
{
    if (display == nullptr)
        return "the test's display is not open";

    juce::StringArray lines;

    // Hidden windows are listed too, so that a failure message can tell a window that is not shown
    // from one that does not exist.
    for (auto& window : getWindows (false))
        lines.add ("0x" + juce::String::toHexString ((juce::int64) window.id) + " of process " + juce::String (window.pid) + (window.shown ? " shown: \"" : " not shown: \"") + window.title + "\" at " + window.bounds.toString());

    return lines.isEmpty() ? "no window of another process" : lines.joinIntoString ("\n");
}

std::vector<ProgramScreen::Window> ProgramScreen::findAllShown (const juce::String& title) const
{
    std::vector<Window> found;

    for (auto& window : getShownWindows())
        if (window.title == title)
            found.push_back (window);

    return found;
}

// Returns a copy of the lowest window in the stack with exactly this title, or null.
std::unique_ptr<ProgramScreen::Window> ProgramScreen::findShown (const juce::String& title) const
{
    for (auto& window : getShownWindows())
        if (window.title == title)
            return std::make_unique<Window> (window);

    return nullptr;
}

// The condition is tested before the clock, so it runs at least once, and once more after the
// deadline has passed. With a timeout of 120 ms and a quick condition the tests come at about 0,
// 50, 100 and 150 ms.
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

// Sends the message a window manager sends for its close button. It is only a request: the program
// may ask the user first or stay open, so callers have to wait for the window to go.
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

void ProgramScreen::click (juce::Point<int> where, int restMs) const
{
    if (display == nullptr)
        return;

    auto* x = display->x;
    XTestFakeMotionEvent (x, -1, where.x, where.y, CurrentTime);
    XSync (x, False);
    // The pause lets the program react to the pointer's arrival before the button goes down. Each
    // XSync makes sure that the server has handled the event before the waiting starts.
    juce::Thread::sleep (restMs);
    XTestFakeButtonEvent (x, 1, True, CurrentTime);
    XSync (x, False);
    juce::Thread::sleep (100);
    XTestFakeButtonEvent (x, 1, False, CurrentTime);
    XSync (x, False);
}

void ProgramScreen::pressKey (unsigned long keySymbol, bool withControl) const
{
    if (display == nullptr)
        return;

    auto* x = display->x;
    const auto control = XKeysymToKeycode (x, XK_Control_L);
    const auto key = XKeysymToKeycode (x, (KeySym) keySymbol);

    // Control goes down before the key and comes up after it, so the program sees the key with the
    // modifier held.
    if (withControl)
        XTestFakeKeyEvent (x, control, True, CurrentTime);

    XTestFakeKeyEvent (x, key, True, CurrentTime);
    XTestFakeKeyEvent (x, key, False, CurrentTime);

    if (withControl)
        XTestFakeKeyEvent (x, control, False, CurrentTime);

    XSync (x, False);
}

void ProgramScreen::nudgePointer() const
{
    if (display == nullptr)
        return;

    auto* x = display->x;
    // Two opposite steps cause motion events yet leave the pointer where it was, unless it stands
    // at the screen's edge.
    XTestFakeRelativeMotionEvent (x, 1, 0, CurrentTime);
    XTestFakeRelativeMotionEvent (x, -1, 0, CurrentTime);
    XSync (x, False);
}

unsigned long ProgramScreen::getFocusWindow() const
{
    if (display == nullptr)
        return 0;

    ::Window focus = 0;
    int revert = 0;
    // The result need not be a window: X also reports None, which is 0, or PointerRoot, which is
    // 1.
    XGetInputFocus (display->x, &focus, &revert);
    return focus;
}
} // namespace vorn::test
