// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** One channel of one direction as the unit's modules describe it. */
struct ChannelInfo
{
    /** A ChannelType. */
    int type = 0;

    /** Such as MIC1 or AMP2. */
    juce::String name;
};
