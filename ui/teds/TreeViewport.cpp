// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/teds/TreeViewport.h"

namespace
{
constexpr int rowHeight = 20;
constexpr int indentStep = 20;
constexpr int topGap = 8;
} // namespace

TreeViewport::TreeViewport (const juce::String& name, const juce::ValueTree& tree, const juce::Value* showInverse)
    : juce::Viewport (name)
    , content (tree, showInverse)
{
}

TreeViewport::~TreeViewport()
{
    // The content is a member, so it is destroyed before the Viewport base class: it is detached
    // while both still exist.
    setViewedComponent (nullptr, false);
}

void TreeViewport::resized()
{
    // Rows use only their left part, so they may run on under the scroll bar.
    const auto width = getWidth();
    int height = 0;

    if (content.root != nullptr)
    {
        int y = topGap;

        for (auto* child : content.root->children)
            layOutItem (*child, 0, y, width);

        // y now stands just below the last row: three rows give 8 + 3 * 20 = 68.
        height = y;
    }

    // At least as tall as the viewport, so that a short list still fills it. The position is kept,
    // so a resize does not throw the list back to the top.
    content.setBounds (content.getX(), content.getY(), width, juce::jmax (height, getHeight()));
    juce::Viewport::resized();
}

void TreeViewport::layOutItem (TEDSTreeItem& item, int indent, int& y, int width)
{
    item.setBounds (indent, y, width - indent, rowHeight);
    y += rowHeight;
    item.setVisible (true);

    for (auto* child : item.children)
        layOutItem (*child, indent + indentStep, y, width);
}
