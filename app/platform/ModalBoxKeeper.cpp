// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/ModalBoxKeeper.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// A connection of its own: the framework keeps its own to itself. Window properties
// and the stacking order live in the server, so either connection sees the same.
::Display* getDisplay()
{
    static ::Display* display = XOpenDisplay (nullptr);
    return display;
}

::Window windowOf (const juce::Component& component)
{
    return (::Window) (juce::pointer_sized_uint) component.getWindowHandle();
}

// The child of the root that holds the window: the window itself, or the frame a
// window manager put around it.
::Window topLevelOf (::Display* x, ::Window window)
{
    while (window != 0)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (x, window, &root, &parent, &children, &count) == 0)
            return 0;

        if (children != nullptr)
            XFree (children);

        if (parent == root || parent == 0)
            return window;

        window = parent;
    }

    return 0;
}

// Position in the root's stacking order, bottom first; -1 when not found.
int stackPosition (::Display* x, ::Window window)
{
    const auto top = topLevelOf (x, window);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int position = -1;

    if (top == 0 || XQueryTree (x, DefaultRootWindow (x), &root, &parent, &children, &count) == 0)
        return -1;

    for (unsigned int i = 0; i < count; ++i)
        if (children[i] == top)
            position = (int) i;

    if (children != nullptr)
        XFree (children);

    return position;
}
} // namespace

//==============================================================================
ModalBoxKeeper::ModalBoxKeeper (WindowList windowsToUse, CurrentUnit currentUnitToUse)
    : windows (std::move (windowsToUse))
    , currentUnit (std::move (currentUnitToUse))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ModalBoxKeeper::~ModalBoxKeeper()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::Array<juce::Component*> ModalBoxKeeper::getOpenBoxes()
{
    juce::Array<juce::Component*> boxes;
    auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating();

    if (modal == nullptr)
        return boxes;

    // Position 0 is the one that takes clicks, the last one opened. Menus are modal too,
    // but they are no windows of their own to keep anywhere: the framework places them.
    for (int i = modal->getNumModalComponents(); --i >= 0;)
        if (auto* box = modal->getModalComponent (i); box != nullptr && box->isOnDesktop() && box->isVisible() && dynamic_cast<juce::TopLevelWindow*> (box) != nullptr)
            boxes.add (box);

    return boxes;
}

unsigned long ModalBoxKeeper::getTransientFor (const juce::Component& box)
{
    auto* x = getDisplay();
    ::Window owner = 0;

    if (x == nullptr || windowOf (box) == 0 || XGetTransientForHint (x, windowOf (box), &owner) == 0)
        return 0;

    return owner;
}

bool ModalBoxKeeper::isAbove (const juce::Component& a, const juce::Component& b)
{
    auto* x = getDisplay();

    if (x == nullptr || windowOf (a) == 0 || windowOf (b) == 0)
        return false;

    return stackPosition (x, windowOf (a)) > stackPosition (x, windowOf (b));
}

bool ModalBoxKeeper::belongsToAUnit (juce::Component& box)
{
    if (box.getProperties().contains (belongsToNoUnit))
        return false;

    // A progress window goes with its job, which knows what to do when its unit leaves.
    std::function<bool (juce::Component&)> hasProgressBar = [&hasProgressBar] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            if (dynamic_cast<juce::ProgressBar*> (child) != nullptr || hasProgressBar (*child))
                return true;

        return false;
    };

    return ! hasProgressBar (box);
}

void ModalBoxKeeper::noteNewBoxes (const juce::Array<juce::Component*>& boxes)
{
    ownedBoxes.erase (std::remove_if (ownedBoxes.begin(), ownedBoxes.end(), [] (const OwnedBox& b)
                                      { return b.box == nullptr; }),
                      ownedBoxes.end());

    for (auto* box : boxes)
    {
        const auto known = std::any_of (ownedBoxes.begin(), ownedBoxes.end(), [box] (const OwnedBox& b)
                                        { return b.box.getComponent() == box; });

        if (! known)
            ownedBoxes.push_back ({ box, belongsToAUnit (*box) && currentUnit != nullptr ? currentUnit() : -1 });
    }
}

void ModalBoxKeeper::closeBoxesOfUnitsGone (const std::function<bool (juce::uint32)>& isListed)
{
    noteNewBoxes (getOpenBoxes());

    for (auto& owned : ownedBoxes)
        if (owned.box != nullptr && owned.unit >= 0 && ! isListed ((juce::uint32) owned.unit) && owned.box->isCurrentlyModal (false))
            owned.box->exitModalState (0);
}

void ModalBoxKeeper::keepBoxesOnTop()
{
    const auto boxes = getOpenBoxes();
    noteNewBoxes (boxes);

    if (boxes.isEmpty())
    {
        stopTimer();
        return;
    }

    if (! isTimerRunning())
        startTimer (checkIntervalMs);

    auto* x = getDisplay();

    if (x == nullptr)
        return;

    juce::Array<juce::Component*> shown;

    for (auto* window : windows != nullptr ? windows() : juce::Array<juce::Component*>())
        if (window != nullptr && window->isOnDesktop() && window->isShowing() && ! boxes.contains (window))
            shown.add (window);

    // Marked for the window it belongs to, so that a window manager keeps it above that
    // window and moves it along.
    if (auto* owner = shown.getFirst(); owner != nullptr && windowOf (*owner) != 0)
        for (auto* box : boxes)
            if (windowOf (*box) != 0 && getTransientFor (*box) != windowOf (*owner))
                XSetTransientForHint (x, windowOf (*box), windowOf (*owner));

    bool inOrder = true;

    for (int i = 0; i < boxes.size() && inOrder; ++i)
    {
        for (auto* window : shown)
            inOrder = inOrder && isAbove (*boxes[i], *window);

        if (i > 0)
            inOrder = inOrder && isAbove (*boxes[i], *boxes[i - 1]);
    }

    if (! inOrder)
    {
        // A window manager turns these into requests it answers; without one they act.
        for (auto* box : boxes)
            if (windowOf (*box) != 0)
                XRaiseWindow (x, windowOf (*box));
    }

    XSync (x, False);

    if (! inOrder)
        boxes.getLast()->toFront (true);
}

void ModalBoxKeeper::globalFocusChanged (juce::Component*)
{
    keepBoxesOnTop();
}

void ModalBoxKeeper::timerCallback()
{
    keepBoxesOnTop();
}
