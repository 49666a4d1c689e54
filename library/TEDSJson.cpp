// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/TEDSJson.h"

#include "teds/TEDS.h"

namespace
{
// Turns a decoded TEDS tree into JSON: toVar walks the tree into nested objects and arrays, and
// toText formats the result. Fields directly under the root form the basic list, while those below
// a transducer pass through transducerProperty, which adds units and inverse values only where the
// field has them.
juce::var makeObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    // The var takes a reference to the new object and so owns it; no delete is needed.
    return juce::var (object);
}

// The optional members follow the fixed ones, in this order.
juce::var transducerProperty (const juce::ValueTree& field)
{
    const auto& ids = TEDS::ids();
    auto object = makeObject ({ { ids.Property, field[ids.Property] },
                                { ids.Description, field[ids.Description] },
                                { ids.Value, field[ids.FriendlyValue] } });
    auto* members = object.getDynamicObject();

    if (field.hasProperty (ids.Units))
        members->setProperty (ids.Units, field[ids.Units]);

    // The inverse value decides for both members: inverse units without an inverse value are left
    // out.
    if (field.hasProperty (ids.InverseFriendlyValue))
    {
        members->setProperty (ids.InverseFriendlyValue, field[ids.InverseFriendlyValue]);
        members->setProperty (ids.InverseUnits, field[ids.InverseUnits]);
    }

    return object;
}
} // namespace

juce::var TEDSJson::toVar (const juce::ValueTree& tedsTree)
{
    const auto& ids = TEDS::ids();
    juce::Array<juce::var> basic, transducers;

    for (const auto& field : tedsTree)
        if (field.hasType (ids.FieldValue))
            basic.add (makeObject ({ { ids.Property, field[ids.Property] },
                                     { ids.Value, field[ids.FriendlyValue] } }));

    // A tree without this child gives an invalid ValueTree, which iterates as empty, so the result
    // still has a Transducers member holding an empty array.
    for (const auto& transducer : tedsTree.getChildWithName (ids.Transducers))
    {
        if (! transducer.hasType (ids.Transducer))
            continue;

        juce::Array<juce::var> properties;

        for (const auto& field : transducer)
            if (field.hasType (ids.FieldValue))
                properties.add (transducerProperty (field));

        transducers.add (makeObject ({ { ids.TransducerName, transducer[ids.TransducerName] },
                                       { ids.Properties, properties } }));
    }

    return makeObject ({ { ids.BasicTEDS, basic }, { ids.Transducers, transducers } });
}

juce::String TEDSJson::toText (const juce::ValueTree& tedsTree)
{
    // JSON::toString writes through a MemoryOutputStream: indent level 0, CR LF lines.
    return juce::JSON::toString (toVar (tedsTree), false, 15);
}
