// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/teds/TEDSTreeComponent.h"

#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/look/Skin.h"

TEDSTreeComponent::TEDSTreeComponent (const juce::ValueTree& tree, const juce::Value& showInverseSetting)
{
    showInverse.referTo (showInverseSetting);

    viewport = std::make_unique<TreeViewport> (juce::String(), tree, &showInverse);
    auto& content = viewport->content;

    if (tree.isValid())
    {
        auto rootNode = tree;
        content.root = std::make_unique<TEDSTreeItem> (rootNode, 0, 0, showInverse);
        content.addItems (*content.root, 0);
    }

    content.setWantsKeyboardFocus (true);
    viewport->setViewedComponent (&content, false);
    viewport->setScrollBarsShown (true, false);
    addAndMakeVisible (*viewport);

    showInverse.addListener (this);
}

TEDSTreeComponent::~TEDSTreeComponent()
{
    showInverse.removeListener (this);
}

void TEDSTreeComponent::paint (juce::Graphics& g)
{
    g.fillAll (getSkinColour (TEDS::ids().TEDS, ids().GroupBackgroundColor));
}

void TEDSTreeComponent::resized()
{
    viewport->setBounds (getLocalBounds());
}

void TEDSTreeComponent::valueChanged (juce::Value&)
{
    repaint();
}
