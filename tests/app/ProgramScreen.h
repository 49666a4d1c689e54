// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

namespace vorn::test
{
/**
    The test's X display as a user sees it: the top-level windows that other processes
    show, and a mouse and window manager to act on them. Open it before the program
    starts: it makes the window-manager atoms that the program looks for, which a
    display without a window manager lacks.
*/
class ProgramScreen
{
public:
    struct Window
    {
        unsigned long id = 0;
        juce::String title;
        juce::Rectangle<int> bounds; // on the screen
        int stackPosition = 0;       // in the screen's stacking order, the bottom first
        unsigned long transientFor = 0;
        long pid = 0;
        bool shown = true; // mapped, its frame too
    };

    ProgramScreen();
    ~ProgramScreen();

    bool isOpen() const noexcept { return display != nullptr; }

    /** The windows on screen now that belong to other processes, the bottom one first;
        under a window manager the program's windows inside their frames. */
    std::vector<Window> getShownWindows() const;

    /** Every top-level window of other processes, shown or not, one line each: what a
        test that waited in vain for a window prints. */
    juce::String describeWindows() const;

    /** The shown windows with this title. */
    std::vector<Window> findAllShown (const juce::String& title) const;

    /** The first shown window with this title, if any. */
    std::unique_ptr<Window> findShown (const juce::String& title) const;

    /** Waits up to timeoutMs until the condition holds. */
    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

    /** What a window manager does when the user clicks the window's close button. */
    void askToClose (const Window& window) const;

    /** A left click at a point of the screen, after the mouse has rested there a while
        (a menu item takes a click only once it has seen the mouse over it). */
    void click (juce::Point<int> where, int restMs = 100) const;

    /** Presses and releases a key (an X key symbol, such as XK_Escape), with Control
        held when asked. */
    void pressKey (unsigned long keySymbol, bool withControl = false) const;

    /** Moves the pointer by a pixel and back, as a resting hand does. */
    void nudgePointer() const;

    /** The window that has the keyboard focus, 0 when none. */
    unsigned long getFocusWindow() const;

private:
    std::vector<Window> getWindows (bool shownOnly) const;

    struct Display;
    Display* display = nullptr;
    unsigned long protocolsAtom = 0, deleteWindowAtom = 0, pidAtom = 0;
};
} // namespace vorn::test
