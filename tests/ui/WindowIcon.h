// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn::test
{
/** The first image of the window's _NET_WM_ICON as the window manager reads it, from
    a connection of its own (an empty image while there is none). */
juce::Image readWindowManagerIcon (juce::Component& window);
} // namespace vorn::test
