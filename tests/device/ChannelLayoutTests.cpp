// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ChannelLayout.h"

#include <gtest/gtest.h>

namespace
{
// Places the modules one after another, as slots 0, 1 and so on, with channel offsets that carry
// on from the module before. For { 2, 1 } the first module has 4 inputs and 2 outputs, so the
// second starts at input 4 and output 2. The result of create() is used without a null check, so
// it has to return a module even for codes such as 12.
juce::OwnedArray<TyxModule> makeModules (std::initializer_list<int> types)
{
    juce::OwnedArray<TyxModule> modules;
    int firstInput = 0, firstOutput = 0;

    for (auto type : types)
    {
        // modules.size() is read before the module is added, which makes it the module's own slot
        // number.
        auto module = TyxModule::create ((juce::uint8) type, modules.size(), (juce::uint8) type, 0, firstInput, firstOutput);
        firstInput += module->numInputs;
        firstOutput += module->numOutputs;
        // The array takes ownership here, so the channel counts are read from the module before
        // release().
        modules.add (module.release());
    }

    return modules;
}

// "name count @slot", one per group, so a failure shows the whole list.
juce::String describe (const juce::Array<ChannelLayout::Group>& groups)
{
    // No groups give an empty string, which is what the "" entries in the tables stand for.
    juce::StringArray parts;

    for (const auto& g : groups)
        parts.add (g.name + " " + juce::String (g.channelCount) + " @" + juce::String (g.moduleSlot));

    return parts.joinIntoString (", ");
}
} // namespace

// Group order is part of the check: groups follow the slots, and within a module the order shown
// in its row. A module without groups still takes up its slot, so { 7, 4 } puts LINE OUT at slot
// 1, not 0.
TEST (ChannelLayout, GroupsPerModuleCombination)
{
    struct Case
    {
        // The list merely refers to its numbers. They last as long as the cases array it is
        // initialised in, so a Case must not be copied out of this function.
        std::initializer_list<int> types;
        const char* outputs;
        const char* inputs;
    };

    const Case cases[] = {
        { { 0, 0 }, "", "" },
        { { 7 }, "", "" },
        { { 7, 7 }, "", "" },
        { { 1, 0 }, "AMP OUT 2 @0", "MIC IN 4 @0" },
        { { 0, 2 }, "AMP/SPKR OUT 2 @1", "MIC IN 2 @1, SPKR VMON 1 @1, SPKR IMON 1 @1" },
        { { 3, 0 }, "MIKEY OUT 10 @0", "MIKEY IN 10 @0" },
        { { 4, 0 }, "LINE OUT 2 @0", "MIC IN 4 @0" },
        { { 5, 0 }, "TDM OUT 10 @0", "TDM IN 10 @0" },
        { { 9, 0 }, "HEADPHONE OUT 2 @0", "MIC IN 2 @0, HEADPHONE VMON 1 @0, HEADPHONE IMON 1 @0" },
        { { 2, 1 }, "AMP/SPKR OUT 2 @0, AMP OUT 2 @1", "MIC IN 2 @0, SPKR VMON 1 @0, SPKR IMON 1 @0, MIC IN 4 @1" },
        { { 6, 11 }, "TDM OUT 10 @0, TDM OUT 10 @1", "TDM IN 10 @0, TDM IN 10 @1" },
        { { 7, 4 }, "LINE OUT 2 @1", "MIC IN 4 @1" },
        { { 9, 3 }, "HEADPHONE OUT 2 @0, MIKEY OUT 10 @1", "MIC IN 2 @0, HEADPHONE VMON 1 @0, HEADPHONE IMON 1 @0, MIKEY IN 10 @1" },
        { { 12, 15 }, "", "" }, // codes without a module class
    };

    for (const auto& c : cases)
    {
        juce::StringArray typeNames;
        for (auto t : c.types)
            typeNames.add (juce::String (t));

        const auto modules = makeModules (c.types);
        const ChannelLayout layout (modules);

        EXPECT_EQ (describe (layout.outputs), juce::String (c.outputs)) << "modules " << typeNames.joinIntoString (",");
        EXPECT_EQ (describe (layout.inputs), juce::String (c.inputs)) << "modules " << typeNames.joinIntoString (",");
    }
}

// Adds up the group sizes and compares them with the module's own counts, so a channel left out or
// counted twice shows. Type 2 has 2 outputs, and its inputs are 2 + 1 + 1 = 4.
TEST (ChannelLayout, GroupsCoverEachModulesChannels)
{
    // Every module with channels except the combination module (its page shows them).
    for (int type : { 1, 2, 3, 4, 5, 6, 9, 11 })
    {
        const auto modules = makeModules ({ type });
        const ChannelLayout layout (modules);
        int outputs = 0, inputs = 0;

        for (const auto& g : layout.outputs)
            outputs += g.channelCount;
        for (const auto& g : layout.inputs)
            inputs += g.channelCount;

        EXPECT_EQ (outputs, modules[0]->numOutputs) << "type " << type;
        EXPECT_EQ (inputs, modules[0]->numInputs) << "type " << type;
    }
}

// Looks groups up by name over several modules. The two ranges are checked separately because they
// can differ: SPKR VMON has a full scale of 17.5 but a meter that ends at 8.75.
TEST (ChannelLayout, ScalesAndKindsOfEveryGroup)
{
    struct Case
    {
        const char* name;
        float fullScale, meterMaximum;
        int unitKind;
    };

    const Case cases[] = {
        { "AMP OUT", 13.5f, 13.5f, UnitKind::volts },
        { "LINE OUT", 22.627417f, 22.627417f, UnitKind::volts },
        { "MIC IN", 8.75f, 8.75f, UnitKind::volts },
        { "AMP/SPKR OUT", 13.5f, 13.5f, UnitKind::volts },
        { "SPKR VMON", 17.5f, 8.75f, UnitKind::volts },
        { "SPKR IMON", 8.75f, 2.0f, UnitKind::amperes },
        { "HEADPHONE OUT", 4.24f, 4.24f, UnitKind::volts },
        { "HEADPHONE VMON", 4.2426405f, 4.2426405f, UnitKind::volts },
        { "HEADPHONE IMON", 0.177f, 0.18f, UnitKind::amperes },
        { "MIKEY IN", 1.0f, 1.0f, UnitKind::digital },
        { "MIKEY OUT", 1.0f, 1.0f, UnitKind::digital },
        { "TDM IN", 1.0f, 1.0f, UnitKind::digital },
        { "TDM OUT", 1.0f, 1.0f, UnitKind::digital },
    };

    // Holds copies of the groups, since each layout and its modules are gone at the end of their
    // loop pass. These six types together yield every name in the table.
    juce::Array<ChannelLayout::Group> all;
    for (int type : { 1, 2, 3, 4, 5, 9 })
    {
        const auto modules = makeModules ({ type });
        const ChannelLayout layout (modules);
        all.addArray (layout.outputs);
        all.addArray (layout.inputs);
    }

    for (const auto& c : cases)
    {
        int found = 0;

        for (const auto& g : all)
        {
            if (g.name != c.name)
                continue;

            // A name can occur more than once, and each occurrence must match. MIC IN comes from
            // types 1, 2, 4 and 9, so it is checked four times.
            ++found;
            EXPECT_EQ (g.fullScale, c.fullScale) << c.name;
            EXPECT_EQ (g.meterMaximum, c.meterMaximum) << c.name;
            EXPECT_EQ (g.unitKind, c.unitKind) << c.name;
        }

        // Without this, a group that was renamed would match no row and the case would pass
        // unchecked.
        EXPECT_GT (found, 0) << c.name;
    }
}

// The arrays compare element by element, so the order of the units counts too. Unit 6 is offered
// for each of the three kinds, while a kind outside them, such as 7 or -1, gives an empty list
// instead of a fallback.
TEST (ChannelLayout, SupportedUnitsPerKind)
{
    const std::pair<int, juce::Array<int>> cases[] = {
        { UnitKind::volts, { 0, 1, 2, 6 } },
        { UnitKind::amperes, { 3, 4, 6 } },
        { UnitKind::digital, { 5, 6 } },
        { 7, {} },
        { -1, {} },
    };

    for (const auto& [kind, units] : cases)
        EXPECT_EQ (ChannelLayout::getSupportedUnits (kind), units) << "kind " << kind;
}
