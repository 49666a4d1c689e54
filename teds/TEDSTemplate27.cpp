// SPDX-License-Identifier: GPL-3.0-or-later
#include "teds/TEDS.h"

namespace
{
/** One field description, its properties set in the order the reader's users expect. */
class FieldDescription
{
public:
    // These three properties are common to all fields. Without a later call that sets a type, the
    // field has no FieldType and is read as a plain integer.
    FieldDescription (const char* property, const char* description, int bitLength)
    {
        const auto& id = TEDS::ids();
        tree.setProperty (id.Property, property, nullptr);
        tree.setProperty (id.Description, description, nullptr);
        tree.setProperty (id.BitLength, bitLength, nullptr);
    }

    // Like the other setters it returns the object itself, so calls can be chained in one
    // expression.
    FieldDescription& type (TEDS::FieldTypes fieldType) { return set (TEDS::ids().FieldType, (int) fieldType); }

    /** Logarithmic: StartValue × (1 + 2 × tolerance / 100) ^ raw. */
    FieldDescription& logarithmic (const juce::var& startValue, double tolerancePercent)
    {
        return type (TEDS::logarithmicField).set (TEDS::ids().StartValue, startValue).set (TEDS::ids().TolerancePercent, tolerancePercent);
    }

    /** Linear: StartValue + Step × raw. */
    FieldDescription& linear (const juce::var& startValue, double step)
    {
        return type (TEDS::linearField).set (TEDS::ids().StartValue, startValue).set (TEDS::ids().Step, step);
    }

    FieldDescription& units (const char* text) { return set (TEDS::ids().Units, text); }
    FieldDescription& inverseUnits (const char* text) { return set (TEDS::ids().InverseUnits, text); }

    // A text's place in the list is the raw value it stands for: with "Free", "Press", "Random",
    // "Other", raw 2 shows "Random".
    FieldDescription& enumeration (std::initializer_list<const char*> texts)
    {
        juce::Array<juce::var> list;

        for (const auto* text : texts)
            list.add (text);

        return type (TEDS::enumerationField).set (TEDS::ids().Enumeration, list);
    }

    // Lets a finished chain stand directly in a list of ValueTrees. A ValueTree is a counted
    // reference to shared data, so the description outlives the temporary builder.
    operator juce::ValueTree() const { return tree; }

private:
    FieldDescription& set (const juce::Identifier& name, const juce::var& value)
    {
        tree.setProperty (name, value, nullptr);
        return *this;
    }

    // Initialised before the constructor body runs, which already sets properties on it.
    juce::ValueTree tree { TEDS::ids().Field };
};

// Keeps the given order, which is the order of the bits. A ValueTree node can have only one
// parent, so each list needs field nodes of its own.
juce::ValueTree fieldList (std::initializer_list<juce::ValueTree> fields)
{
    juce::ValueTree list (TEDS::ids().Fields);

    for (const auto& f : fields)
        list.appendChild (f, nullptr);

    return list;
}

/** One bit chooses between the two lists. */
juce::ValueTree selectCase (juce::ValueTree whenZero, juce::ValueTree whenOne)
{
    // The reader uses the bit as child index, so whenZero must be appended first.
    juce::ValueTree select (TEDS::ids().SelectCase);
    select.appendChild (whenZero, nullptr);
    select.appendChild (whenOne, nullptr);
    return select;
}

FieldDescription sensitivity (const char* property, const char* description)
{
    return FieldDescription (property, description, 16).logarithmic (0.00001, 0.01).units ("V/Pa").inverseUnits ("Pa/V");
}
} // namespace

TEDS::Template27::Template27()
    : fields (shared())
{
}

const juce::ValueTree& TEDS::Template27::shared()
{
    // Read only, so every decoder on every thread can share it.
    static const juce::ValueTree tree (build());
    return tree;
}

juce::ValueTree TEDS::Template27::build()
{
    using F = FieldDescription;

    // The position of an entry is its position in the data: adding, removing or resizing one moves
    // everything after it. The shortest path takes 96 bits (the single sensitivity, both optional
    // lists absent) and the longest 186. An empty list still has to be passed as the first case,
    // or the filled one would become child 0 and be read for a 0 bit. Property names repeat, as
    // "%TF_HP_S" and "%TF_KPr" do, so they do not identify a field; the descriptions differ.
    return fieldList ({
        selectCase (fieldList ({ sensitivity ("%Sens@Ref", "Sensitivity @ reference condition") }),
                    fieldList ({ F ("%DefaultFR", "Default sensitivity", 2).enumeration ({ "No default", "Low sensitivity", "High sensitivity" }),
                                 F ("%Passive", "Supports multiplexer mode", 1).type (onOffField),
                                 sensitivity ("% Sens@Ref[\"01\"]", "Low sensitivity @ reference condition"),
                                 sensitivity ("% Sens@Ref[\"10\"]", "High sensitivity @ reference condition") })),
        F ("%Reffreq", "Reference frequency", 8).logarithmic (0.35, 1.75).units ("Hz"),
        F ("%Refpol", "Polarization voltage", 2).enumeration ({ "Prepolarized", "28 V", "200 V" }),
        selectCase (fieldList ({}),
                    fieldList ({ F ("%TestGain", "Test gain", 10).linear (0, 0.01).units ("dB") })),
        F ("%MicType", "Microphone type", 2).enumeration ({ "Free", "Press", "Random", "Other" }),
        F ("%MicSize", "Microphone size", 2).enumeration ({ "1\"", "1/2\"", "1/4\"", "1/8\"" }),
        F ("%Equi_Vol", "Equivalent microphone volume", 8).linear (0.0, 0.000000001).units ("m^3"),
        selectCase (fieldList ({}),
                    fieldList ({ F ("%Resp_Type", "Actuator / Corrected response", 1).enumeration ({ "Actuator", "Corrected" }),
                                 F ("%TF_HP_S", "Lowest high - pass cutoff frequency", 7).logarithmic (0.005, 5).units ("Hz"),
                                 F ("%TF_HP_S", "High-pass cutoff frequency", 8).logarithmic (0.05, 1).units ("Hz"),
                                 F ("%TF_SP", "F low lift(low - pass cutoff frequency)", 7).logarithmic (5, 2).units ("Hz"),
                                 F ("%TF_SZm", "F high/F low lift", 8).logarithmic (1, 0.15).units ("Hz"),
                                 F ("%TF_KPr", "Resonance frequency", 8).logarithmic (2000.0, 1).units ("Hz"),
                                 F ("%TF_KPq", "Quality factor at resonance frequency", 8).logarithmic (0.2, 1).units (""),
                                 F ("%TF_KPr", "Second resonance frequency", 6).logarithmic (10000.0, 3).units ("Hz"),
                                 F ("%TF_KPq", "Quality factor at 2nd resonance frequency", 8).logarithmic (0.2, 3).units ("") })),
        F ("%Sign", "Polarity", 1).enumeration ({ "Positive", "Negative" }),
        F ("%CalDate", "Calibration date", 16).type (dateField),
        F ("%CalInitials", "Calibration initials", 15).type (chr5Field),
        F ("%CalPeriod", "Calibration period", 12).units ("days"),
        F ("%MeasID", "Measurement location ID", 11),
    });
}
