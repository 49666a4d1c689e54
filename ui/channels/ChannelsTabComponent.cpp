// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/ChannelsTabComponent.h"

#include "ids/Ids.h"
#include "ui/look/Skin.h"

ChannelsTabComponent::ChannelsTabComponent (Controller& controller)
    : juce::Viewport (juce::String())
    , content (controller)
{
    content.setSize (700, 600);
    setViewedComponent (&content, false);
}

ChannelsTabComponent::~ChannelsTabComponent() = default;

void ChannelsTabComponent::deviceChanged()
{
    content.makeChannelComponents ([this]
                                   { resized(); });
    resized();
    repaint();
}

void ChannelsTabComponent::visibleAreaChanged (const juce::Rectangle<int>&)
{
    content.showKeptReadings();
}

void ChannelsTabComponent::resized()
{
    const auto& id = ids();
    const auto section = getSkin().getChildWithName (id.ChannelsTab);
    const auto margins = getSkinMargins (section);
    const auto gap = getSkinProperty (section, id.OutputInputGap);
    const auto height = content.getHeight();

    const auto layOutColumns = [&] (int width)
    {
        juce::Rectangle<int> outputs (margins.getLeft(), margins.getTop(), width / 2 - margins.getLeft() - gap / 2, height);
        const auto inputX = width / 2 + gap - gap / 2;
        juce::Rectangle<int> inputs (inputX, margins.getTop(), width - (inputX + margins.getRight()), height);

        // The digital group of the outer slot starts level with its partner in the other
        // column, but never higher than the column has reached: moving up would lay it
        // over the groups above it once one of those is collapsed.
        int highestInputSlot = 0;
        ChannelGroupComponent* rememberedInput = nullptr;

        for (auto* group : content.inputGroups)
        {
            if (group->getGroup().moduleSlot > highestInputSlot && group->getGroup().unitKind == UnitKind::digital)
            {
                rememberedInput = group;
                highestInputSlot = group->getGroup().moduleSlot;
            }

            group->layOut (inputs);
        }

        int highestOutputSlot = 0;

        for (auto* group : content.outputGroups)
        {
            if (group->getGroup().moduleSlot > highestOutputSlot && group->getGroup().unitKind == UnitKind::digital)
            {
                highestOutputSlot = group->getGroup().moduleSlot;

                if (rememberedInput != nullptr)
                    outputs.setY (juce::jmax (outputs.getY(), rememberedInput->getY()));
            }

            group->layOut (outputs);
        }

        return margins.getBottom() + juce::jmax (outputs.getY(), inputs.getY());
    };

    // Scroll bars here take room of their own: when the groups need scrolling, make
    // way for the vertical bar so that no horizontal one appears.
    auto width = getWidth();
    auto bottom = layOutColumns (width);

    if (bottom > getHeight())
    {
        width = juce::jmax (0, width - getScrollBarThickness());
        bottom = layOutColumns (width);
    }

    content.setBounds (content.getX(), content.getY(), width, juce::jmax (getHeight(), bottom));

    juce::Viewport::resized();
}
