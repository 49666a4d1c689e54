// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    The TEDS tree as the JSON text that the C interface hands out: one object with
    "BasicTEDS" (property and value of each Basic TEDS field) and "Transducers" (each
    decoded template with its fields).

    The text is JUCE's JSON form with two-space indents and CR LF line ends; every
    character outside printable ASCII is escaped, so its length in bytes equals its
    length in characters.
*/
struct TEDSJson
{
    /** The JSON object for a TEDS tree. */
    static juce::var toVar (const juce::ValueTree& tedsTree);

    /** The JSON text for a TEDS tree. */
    static juce::String toText (const juce::ValueTree& tedsTree);
};
