// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/teds/TEDSTreeItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    What the TEDS view scrolls: every row of the TEDS tree as a direct child,
    placed by TreeViewport. The root node's own item is never shown.

    The arrow keys, Home and End do nothing here, so the list does not scroll by
    keyboard.
*/
class TreeViewportContent : public juce::Component
{
public:
    /** The value is shared and not owned; it must outlive the content. */
    TreeViewportContent (const juce::ValueTree& tree, const juce::Value* showInverse);
    ~TreeViewportContent() override;

    bool keyPressed (const juce::KeyPress& key) override;

    /** Makes the rows of the parent's node's children, measuring their widths
        together, and recursively the rows below them. */
    void addItems (TEDSTreeItem& parent, int depth);

    juce::ValueTree tree;
    const juce::Value* const showInverse;

    /** The item of the tree's root node; null when the tree is invalid. */
    std::unique_ptr<TEDSTreeItem> root;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TreeViewportContent)
};
