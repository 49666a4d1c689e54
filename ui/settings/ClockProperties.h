// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Controller;

/**
    Appends the clock rows of the current unit: "Source", a choice of the clock
    sources the unit offers bound to the session tree's "ClockSource", and from
    firmware 0x3809 "Status", the lock state (LockStatusPropertyComponent).

    Nothing is appended without a current unit or when the unit offers only one
    source. The caller owns the rows and puts them into a section of its panel.
*/
void addClockProperties (Controller& controller, juce::Array<juce::PropertyComponent*>& rows);
