// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/look/SVGButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    One row of the TEDS view: the node of the TEDS tree that it shows and the rows
    of the node's children, which it owns (they are laid out below it, indented).

    A field row shows the field's description, a value cell and a copy button; a
    "Transducer" row its template's name; any other row its node's type. A right
    click offers "Copy", which, like the copy button, puts the field's value text on
    the system clipboard.
*/
class TEDSTreeItem : public juce::Component
    , public juce::SettableTooltipClient
{
public:
    /** The value cell: the value with its unit, or its reciprocal while the shared
        show-inverse value is on and the field has one. */
    class Readout : public juce::Component
    {
    public:
        /** The value is shared and not owned; it must outlive the readout. */
        Readout (const juce::String& text, const juce::String& inverseText, const juce::Value* showInverse);
        ~Readout() override;

        /** Hands the event to the row, so that its menu opens over the cell too. */
        void mouseUp (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        /** The text that the cell draws now. */
        juce::String getShownText() const;

        const juce::String text;

        /** Empty when the field has no reciprocal value. */
        const juce::String inverseText;

        const juce::Value* const showInverse;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Readout)
    };

    /** The widths are those measured for the row and its siblings; the value is
        shared and not owned, and must outlive the row. */
    TEDSTreeItem (juce::ValueTree& node, int descriptionWidth, int valueWidth, const juce::Value& showInverse);
    ~TEDSTreeItem() override;

    /** A right click opens the row's menu with its one item "Copy". */
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    /** The readout and the copy button after the name (the measured widths where they
        fit); in a narrow row the name is cut first, then the value, so that the copy
        button stays inside the row. */
    void resized() override;

    /** The least width a cut name keeps. */
    static constexpr int minimumNameWidth = 60;

    /** Puts the node's "FriendlyValue" text on the system clipboard, and nothing
        else; a node without one copies nothing. */
    void copyFriendlyValue();

    /** The label that the row draws: the field's description, the template's name
        or the node's type. */
    juce::String getLabel() const;

    juce::ValueTree node;

    /** The rows of the node's children, in node order. */
    juce::OwnedArray<TEDSTreeItem> children;

    const int descriptionWidth, valueWidth;

    /** Only for "FieldValue" nodes. */
    std::unique_ptr<Readout> readout;
    std::unique_ptr<SVGButton> copyButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TEDSTreeItem)
};
