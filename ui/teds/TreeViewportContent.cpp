// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/teds/TreeViewportContent.h"

#include "teds/TEDS.h"

#include <cmath>

// Turns a tree of nodes into row components: addItems() measures a node's children, makes a row
// for each and calls itself for the rows below. Ownership follows the tree, each new row belonging
// to its parent row, while on screen all of them are direct children of this component. The
// show-inverse value must be set before addItems() runs, as each row gets a reference to it.
TreeViewportContent::TreeViewportContent (const juce::ValueTree& treeToShow, const juce::Value* showInverseValue)
    : tree (treeToShow)
    , showInverse (showInverseValue)
{
}

TreeViewportContent::~TreeViewportContent() = default;

bool TreeViewportContent::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const auto code = key.getKeyCode();

    for (auto navigation : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::leftKey,
                             juce::KeyPress::rightKey, juce::KeyPress::homeKey, juce::KeyPress::endKey })
        if (code == navigation)
            return true;

    return false;
}

void TreeViewportContent::addItems (TEDSTreeItem& parent, int depth)
{
    jassert (showInverse != nullptr);
    const auto& id = TEDS::ids();
    const juce::Font font (14.0f);
    int descriptionWidth = 0, valueWidth = 0;

    auto widthOf = [&font] (const juce::String& text)
    { return static_cast<int> (std::ceil (font.getStringWidthFloat (text))); };

    for (const auto& child : parent.node)
    {
        descriptionWidth = juce::jmax (descriptionWidth, widthOf (child[id.Description].toString()));
        valueWidth = juce::jmax (valueWidth, widthOf (child[id.FriendlyValue].toString() + " " + child[id.Units].toString()));
    }

    // A second pass, because a row's widths are const: the widest sibling must be known before the
    // first row is made.
    for (auto child : parent.node)
    {
        auto* item = new TEDSTreeItem (child, descriptionWidth, valueWidth, *showInverse);
        parent.children.add (item);
        addAndMakeVisible (item);
        addItems (*item, depth + 1);
    }
}
