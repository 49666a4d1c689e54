// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxModule.h"
#include "device/UnitKind.h"

//==============================================================================
/**
    The channels of a unit grouped for display: per module, its output groups and its
    input groups, in slot order. The channels tab shows one group per entry, and the
    settings and session files keep one display state per entry in the same order.

    A layout is a temporary value: build one from the unit's modules when it is needed.
    The combination module's channels belong to no group.
*/
class ChannelLayout
{
public:
    /** A run of consecutive channels of one module. */
    struct Group
    {
        /** The number of consecutive channels. */
        int channelCount = 0;

        /** Such as "MIC IN"; the header adds the slot number in front. */
        juce::String name;

        /** The value in the group's unit (volts or amperes) of a full-scale reading;
            1 for digital groups. */
        float fullScale = 1.0f;

        /** The highest value, in the same unit, that the meter scale has to show. */
        float meterMaximum = 1.0f;

        /** A UnitKind value. */
        int unitKind = UnitKind::digital;

        /** The index of the group's module in the unit's module list. */
        int moduleSlot = 0;
    };

    /** Builds the groups of every module in the list, by its ModuleType. */
    explicit ChannelLayout (const juce::OwnedArray<TyxModule>& modules);

    /** The MeterUnit values a group of this UnitKind may show, in the order the unit
        selector lists them; empty for an unknown kind. */
    static juce::Array<int> getSupportedUnits (int unitKind);

    juce::Array<Group> outputs;
    juce::Array<Group> inputs;

private:
    JUCE_LEAK_DETECTOR (ChannelLayout)
};
