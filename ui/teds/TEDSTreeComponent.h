// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/teds/TreeViewport.h"

#include <memory>

/**
    The framed list of the TEDS view. It follows the shared show-inverse value and
    repaints when it changes, so that every value cell redraws with the other text.
*/
class TEDSTreeComponent : public juce::Component
    , public juce::Value::Listener
{
public:
    /** Shows the tree's rows; showInverseSetting is the value to follow (the setting
        "ShowInverseUnits"). */
    TEDSTreeComponent (const juce::ValueTree& tree, const juce::Value& showInverseSetting);
    ~TEDSTreeComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged (juce::Value& value) override;

    juce::Value showInverse;
    std::unique_ptr<TreeViewport> viewport;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TEDSTreeComponent)
};
