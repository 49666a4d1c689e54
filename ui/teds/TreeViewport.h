// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/teds/TreeViewportContent.h"

/**
    The scrolling list of the TEDS view: lays the rows out depth-first, 20 pixels
    high, each level indented by 20 pixels, starting 8 pixels below the top.
*/
class TreeViewport : public juce::Viewport
{
public:
    /** The value is shared and not owned; it must outlive the viewport. */
    TreeViewport (const juce::String& name, const juce::ValueTree& tree, const juce::Value* showInverse);
    ~TreeViewport() override;

    void resized() override;

    /** Places one row at (indent, y), its width running to width, then its rows
        below it; y moves past them. */
    static void layOutItem (TEDSTreeItem& item, int indent, int& y, int width);

    /** The viewed component; held here, so the viewport does not delete it. */
    TreeViewportContent content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TreeViewport)
};
