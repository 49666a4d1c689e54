// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn::test
{
/** Minimises or restores the window as a window manager does (WM_STATE iconic and the
    window unmapped, or normal and mapped again), from a connection of its own: without
    a window manager nothing else would. */
void setMinimisedByWindowManager (juce::Component& window, bool minimised);

/** Waits until the framework has handled every event the X server has sent it so far
    (a focus event after its window took the focus, say); false on a time-out. */
bool handleXEventsSentSoFar();
} // namespace vorn::test
