// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VornTyxInterface.h"
#include "device/ModuleCodes.h"
#include "simulator/SimulatedUnit.h"
#include "tests/support/SimulatedUnits.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn::test
{
/** A private folder of simulated unit files, named by VORNTYX_SIMULATOR while it
    exists, so that TYX_initialize finds exactly these units. Shuts the library down
    when it goes. */
class UnitFolder
{
public:
    UnitFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tyx-units-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}))
    {
        folder.createDirectory();
        ::setenv ("VORNTYX_SIMULATOR", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~UnitFolder()
    {
        TYX_shutdown();
        ::unsetenv ("VORNTYX_SIMULATOR");
        folder.deleteRecursively();
    }

    /** Writes the unit into a file of the folder; the library sees it at its next
        TYX_initialize (or at its next call, as a hot plug). */
    juce::File add (SimulatedUnit& unit, const juce::String& name = "unit.xml")
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (unit.saveAs (file)) << file.getFullPathName();
        return file;
    }

    /** The state of a unit file as the library left it. */
    static SimulatedUnit::Ptr read (const juce::File& file)
    {
        juce::String error;
        auto unit = SimulatedUnit::openFile (file, error);
        EXPECT_TRUE (unit != nullptr) << error;
        return unit;
    }

    /** Changes a unit file behind the library's back, as another program would. */
    template <typename Change>
    static void change (const juce::File& file, Change&& changeUnit)
    {
        auto unit = read (file);

        if (unit != nullptr)
            changeUnit (*unit);
    }

    const juce::File folder;
};
} // namespace vorn::test
