// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A byte as upper-case hexadecimal of at least two digits: 10 gives "0A", 256 "100". */
juce::String formatHexByte (int value);

/** The combination page's reading style: the skin's "ComboModule" text and
    background colours and the given justification. */
void styleComboModuleLabel (juce::Label& label, juce::Justification justification);
