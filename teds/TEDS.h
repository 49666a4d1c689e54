// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    Decoder of an IEEE 1451.4 transducer electronic data sheet.

    One object decodes one data block (the 128 bytes read from a microphone
    input): it reads the Basic TEDS and every template-27 block that follows and
    delivers them as one value tree, the TEDS tree. Make it, call createTree()
    once, drop it.

    The description trees that say how a template's fields are laid out are
    plain data, built once and shared by every decoder; Bitstream::readFields()
    walks them. The decoded fields go to a FieldReceiver: createTree() builds the
    tree from them, a writer can take them as they come.
*/
class TEDS
{
public:
    /** The type and property names of the description trees and of the TEDS tree. */
    struct Identifiers
    {
        Identifiers() = default;

        const juce::Identifier TEDS { "TEDS" };
        const juce::Identifier BasicTEDS { "BasicTEDS" };
        const juce::Identifier Field { "Field" };
        const juce::Identifier Fields { "Fields" };
        const juce::Identifier Property { "Property" };
        const juce::Identifier Properties { "Properties" };
        const juce::Identifier Description { "Description" };
        const juce::Identifier BitLength { "BitLength" };
        const juce::Identifier FieldType { "FieldType" };
        const juce::Identifier FieldValue { "FieldValue" };
        const juce::Identifier Value { "Value" };
        const juce::Identifier FriendlyValue { "FriendlyValue" };
        const juce::Identifier InverseFriendlyValue { "InverseFriendlyValue" };
        const juce::Identifier Transducer { "Transducer" };
        const juce::Identifier Transducers { "Transducers" };
        const juce::Identifier TransducerName { "TransducerName" };
        const juce::Identifier StartValue { "StartValue" };
        const juce::Identifier TolerancePercent { "TolerancePercent" };
        const juce::Identifier Units { "Units" };
        const juce::Identifier InverseUnits { "InverseUnits" };
        const juce::Identifier Enumeration { "Enumeration" };
        const juce::Identifier SelectCase { "SelectCase" };
        const juce::Identifier SelectedCaseValues { "SelectedCaseValues" };
        const juce::Identifier Step { "Step" };

        JUCE_DECLARE_NON_COPYABLE (Identifiers)
    };

    /** The one shared set of names, built on first use. */
    static const Identifiers& ids();

    /** The IEEE 1451.4 5-bit character set, indexed by the 5-bit code. */
    static constexpr const char chr5Values[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ,./_@";

    /** The encodings a field description can name in "FieldType". */
    enum FieldTypes
    {
        integerField = 0,
        chr5Field = 1,
        asciiField = 2,
        dateField = 3,
        voidField = 4,
        linearField = 5,
        logarithmicField = 6,
        enumerationField = 7,
        onOffField = 8
    };

    //==============================================================================
    /** One decoded field, as the decoder hands it to a FieldReceiver. */
    struct DecodedField
    {
        /** The field's description: its "Property" and "Description". */
        const juce::ValueTree& description;
        juce::int32 raw;
        juce::var friendlyValue;

        /** Only a scaled field's that has "Units". */
        const juce::var* units = nullptr;

        /** Only when the field asks for a reciprocal and its value is not 0. */
        juce::String inverseFriendlyValue;
        const juce::var* inverseUnits = nullptr;
    };

    /** Takes the decoded fields in stream order: the Basic TEDS fields, then each
        template's start and its fields. */
    class FieldReceiver
    {
    public:
        virtual ~FieldReceiver() = default;

        /** The fields that follow, until the next template, are this template's. */
        virtual void transducerFound (const char* transducerName) = 0;
        virtual void fieldDecoded (const DecodedField& field) = 0;
    };

    //==============================================================================
    /** Description of template 27, "Microphone with built-in preamplifier".

        juce::ValueTree cannot be derived from, so the description is held and
        handed out wherever a field list is expected.
    */
    class Template27
    {
    public:
        /** Shares the one description, built on first use. */
        Template27();

        operator const juce::ValueTree&() const noexcept { return fields; }

        /** The "Fields" tree that Bitstream::readFields() walks. */
        const juce::ValueTree fields;

    private:
        static const juce::ValueTree& shared();
        static juce::ValueTree build();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Template27)
    };

    //==============================================================================
    /** The data block as a stream of bits: bit k is bit (k mod 8) of byte (k div 8). */
    class Bitstream
    {
    public:
        explicit Bitstream (const juce::MemoryBlock& data);

        /** Takes the next numBits bits, the first one as the least significant, and
            advances by numBits. Bits past the data read as 0; a field wider than 32
            bits gives its first 32 bits and still consumes all of them.
            The label names the quantity for diagnostics only.
        */
        juce::uint32 readBits (int numBitsToRead, const char* label);

        /** Reads every field that the description lists and appends a "FieldValue"
            node per field to out, resolving select cases on the way.
        */
        void readFields (const juce::ValueTree& fields, juce::ValueTree& out);

        /** The same, handing each decoded field to the receiver. */
        void readFields (const juce::ValueTree& fields, FieldReceiver& receiver);

        /** The display text of a raw value as the field description encodes it. */
        static juce::var friendlyValue (const juce::ValueTree& field, juce::uint32 raw);

        /** The text of a date field: day, short month name and year, for a count of
            days since 1 January 1998. Calendar days are counted, so the text does not
            depend on the time zone.
        */
        static juce::String dateText (juce::int32 daysSince1998);

        juce::BigInteger bits;
        juce::int32 numBits = 0;
        juce::int32 position = 0;

    private:
        void readField (const juce::ValueTree& field, FieldReceiver& receiver);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bitstream)
    };

    //==============================================================================
    explicit TEDS (juce::MemoryBlock data);

    /** Decodes the whole block into a new TEDS tree. Fails with "TEDS device not
        detected" when every bit of the block is 1, leaving tree untouched.
    */
    juce::Result createTree (juce::ValueTree& tree);

    /** Decodes the whole block into the receiver, failing as createTree() does
        (before the receiver hears of anything). */
    juce::Result decode (FieldReceiver& receiver);

    juce::ValueTree basicTEDS;
    Template27 template27;
    Bitstream bitstream;

private:
    /** Appends each field's "FieldValue" node to the list, or to the last template
        found, which joins the transducers. */
    class TreeBuilder : public FieldReceiver
    {
    public:
        TreeBuilder (juce::ValueTree fieldList, juce::ValueTree transducerList);

        void transducerFound (const char* transducerName) override;
        void fieldDecoded (const DecodedField& field) override;

    private:
        juce::ValueTree current, transducers;
    };

    static const juce::ValueTree& sharedBasicTEDS();
    static juce::ValueTree makeBasicTEDS();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TEDS)
};
