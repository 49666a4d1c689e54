// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    Keeps every modal box of the program (questions, warnings, the About dialog, file
    dialogs, progress windows) above the window it belongs to, where the user can see
    and answer it.

    The framework maps a box as a window of its own and leaves its place to the window
    manager, which may put it under the window it blocks, or, without a window manager,
    under a window mapped after it. Here each box is marked transient for its window
    (WM_TRANSIENT_FOR on X11), and when a box lies below one of the program's windows
    the boxes are raised, the one taking clicks last, and it gets the keyboard focus.

    A box belongs to the unit that was current when it opened, and closes as if
    cancelled when that unit leaves; progress windows (their jobs end them) and boxes
    marked with the property belongsToNoUnit (the About dialog) belong to none.

    It looks when the keyboard focus moves (a box takes it as it opens), when asked
    to (a window was shown), and a few times a second while a box is open. Message
    thread only.
*/
class ModalBoxKeeper : private juce::FocusChangeListener
    , private juce::Timer
{
public:
    /** The program's windows that boxes belong to, the one a box belongs to first
        (the main window when it is showing, else the status window). Windows that
        are not showing are left out. */
    using WindowList = std::function<juce::Array<juce::Component*>()>;

    /** The USB location id of the current unit, or -1 while none is connected. */
    using CurrentUnit = std::function<juce::int64()>;

    ModalBoxKeeper (WindowList windows, CurrentUnit currentUnit);
    ~ModalBoxKeeper() override;

    /** Looks now: a window was shown or a box opened. */
    void keepBoxesOnTop();

    /** Closes, as if cancelled, every open box whose unit is no longer listed. */
    void closeBoxesOfUnitsGone (const std::function<bool (juce::uint32 locationId)>& isListed);

    /** The property that keeps a box open whatever unit comes and goes. */
    static constexpr const char* belongsToNoUnit = "belongsToNoUnit";

    /** The open modal components that are windows of their own (no menus), the one
        opened first first. */
    static juce::Array<juce::Component*> getOpenBoxes();

    /** The X window that a box is transient for, or 0 (also without X). */
    static unsigned long getTransientFor (const juce::Component& box);

    /** Whether the top-level window of a lies above that of b on the screen. */
    static bool isAbove (const juce::Component& a, const juce::Component& b);

    static constexpr int checkIntervalMs = 100;

private:
    void globalFocusChanged (juce::Component*) override;
    void timerCallback() override;

    void noteNewBoxes (const juce::Array<juce::Component*>& boxes);
    static bool belongsToAUnit (juce::Component& box);

    WindowList windows;
    CurrentUnit currentUnit;

    struct OwnedBox
    {
        juce::Component::SafePointer<juce::Component> box;
        juce::int64 unit = -1;
    };

    std::vector<OwnedBox> ownedBoxes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalBoxKeeper)
};
