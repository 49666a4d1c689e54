// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/ui/UiFixture.h"

namespace vorn::test
{
/** A module fitted into a slot: its type code and its actual type. */
using ModuleFit = std::pair<juce::uint8, juce::uint8>;

inline const ModuleFit noModule { 0, 0 }, aModule { 1, 1 }, lModule { 4, 4 }, tModule { 5, 5 }, tModuleV2 { 6, 6 },
    tModuleV3 { 11, 11 };

/** Plugs in units with the modules and firmware asked for. */
struct PropertyRowFixture : public UiFixture
{
    SimulatedUnit::Ptr plug (ModuleFit slot0, ModuleFit slot1, juce::uint16 firmware = 0x4830)
    {
        SimulatedUnit::Ptr unit (new SimulatedUnit());
        unit->setFirmwareVersion (firmware);
        unit->setModule (0, slot0.first, slot0.second);
        unit->setModule (1, slot1.first, slot1.second);
        unitsToPlug.add (unit);
        return unit;
    }

    /** The requests the current unit's device received since the last call. */
    juce::StringArray takeRequests (SimulatedUsbDevice& device)
    {
        auto texts = describeRequests (device);
        device.clearRecords();
        return texts;
    }
};

/** Every property row under a component, depth first, top to bottom (a panel keeps
    its sections in reverse child order). */
inline juce::Array<juce::PropertyComponent*> findRows (juce::Component& root)
{
    juce::Array<juce::PropertyComponent*> rows;
    auto children = root.getChildren();
    std::stable_sort (children.begin(), children.end(), [] (auto* a, auto* b)
                      { return a->getY() < b->getY(); });

    for (auto* child : children)
    {
        if (auto* row = dynamic_cast<juce::PropertyComponent*> (child))
            rows.add (row);
        else
            rows.addArray (findRows (*child));
    }

    return rows;
}

/** The first row with that label, or nullptr. */
template <typename RowType = juce::PropertyComponent>
RowType* findRow (juce::Component& root, const juce::String& label)
{
    for (auto* row : findRows (root))
        if (row->getName() == label)
            return dynamic_cast<RowType*> (row);

    return nullptr;
}

/** A row as "Section: Label", with " = " and what it shows for a choice (the choices,
    "|" between them) and a read-only or version text. */
inline juce::String describeRow (juce::PropertyComponent& row)
{
    juce::String text;

    if (auto* section = row.getParentComponent())
        text << section->getName() << ": ";

    text << row.getName();

    if (auto* choice = dynamic_cast<juce::ChoicePropertyComponent*> (&row))
        text << " = " << choice->getChoices().joinIntoString ("|");
    else if (auto* field = dynamic_cast<juce::TextPropertyComponent*> (&row); field != nullptr && row.getName() != "Log directory")
        text << " = " << field->getText();

    return text;
}

inline juce::StringArray describeRows (juce::Component& root)
{
    juce::StringArray texts;

    for (auto* row : findRows (root))
        texts.add (describeRow (*row));

    return texts;
}

/** The control a framework row puts first: its combo box, toggle or text field. */
template <typename ControlType>
ControlType* controlOf (juce::PropertyComponent& row)
{
    return dynamic_cast<ControlType*> (row.getChildComponent (0));
}
} // namespace vorn::test
