// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/teds/TEDSTreeItem.h"

#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/look/Skin.h"

namespace
{
// Two overlapping rounded squares: the back one as the L that the front one leaves
// visible, the front one as a ring (even-odd fill makes its inside a hole).
constexpr const char* copyIconSvg = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:serif="http://www.serif.com/" viewBox="0 0 100 100" width="100" height="100">
  <path fill="#b9529f" fill-rule="evenodd" serif:id="copy"
        d="M18 10H60A8 8 0 0 1 68 18V26H60V18H18V60H26V68H18A8 8 0 0 1 10 60V18A8 8 0 0 1 18 10Z
           M40 32H82A8 8 0 0 1 90 40V82A8 8 0 0 1 82 90H40A8 8 0 0 1 32 82V40A8 8 0 0 1 40 32Z
           M44 40H78A4 4 0 0 1 82 44V78A4 4 0 0 1 78 82H44A4 4 0 0 1 40 78V44A4 4 0 0 1 44 40Z"/>
</svg>
)svg";

// Shared by every copy button of every view, from the first one to program exit.
SVGButton::Icons& getCopyIcons()
{
    static SVGButton::Icons icons { getSkin().getChildWithName (TEDS::ids().TEDS), createIconDrawable (copyIconSvg), nullptr, 0.7f, false };
    return icons;
}

juce::Colour tedsColour (const juce::Identifier& key)
{
    return getSkinColour (TEDS::ids().TEDS, key);
}

// Left-aligned, vertically centred, with an ellipsis when too long.
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace

//==============================================================================
TEDSTreeItem::Readout::Readout (const juce::String& valueText, const juce::String& inverseValueText,
                                const juce::Value* showInverseValue)
    : text (valueText)
    , inverseText (inverseValueText)
    , showInverse (showInverseValue)
{
    setRepaintsOnMouseActivity (true);
}

TEDSTreeItem::Readout::~Readout() = default;

void TEDSTreeItem::Readout::mouseUp (const juce::MouseEvent& e)
{
    if (auto* row = getParentComponent())
        row->mouseUp (e.getEventRelativeTo (row));
}

juce::String TEDSTreeItem::Readout::getShownText() const
{
    const bool inverse = showInverse != nullptr && static_cast<bool> (showInverse->getValue());
    return inverse && inverseText.isNotEmpty() ? inverseText : text;
}

void TEDSTreeItem::Readout::paint (juce::Graphics& g)
{
    const auto& id = ids();

    if (isMouseOver())
    {
        g.setColour (tedsColour (id.EditorBackgroundColor));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 0.4f * static_cast<float> (getHeight()));
    }

    g.setColour (tedsColour (id.EditorTextColor));
    g.setFont (g.getCurrentFont().boldened());
    drawLabel (g, getShownText(), { 3, 0, getWidth() - 6, getHeight() });
}

//==============================================================================
TEDSTreeItem::TEDSTreeItem (juce::ValueTree& nodeToShow, int widthOfDescriptions, int widthOfValues,
                            const juce::Value& showInverse)
    : node (nodeToShow)
    , descriptionWidth (widthOfDescriptions)
    , valueWidth (widthOfValues)
{
    setRepaintsOnMouseActivity (true);

    const auto& id = TEDS::ids();

    if (! node.isValid() || ! node.hasType (id.FieldValue))
        return;

    const auto valueText = node[id.FriendlyValue].toString() + " " + node[id.Units].toString();
    const auto inverseText = node.hasProperty (id.InverseFriendlyValue)
                                 ? node[id.InverseFriendlyValue].toString() + " " + node[id.InverseUnits].toString()
                                 : juce::String();

    readout = std::make_unique<Readout> (valueText, inverseText, &showInverse);
    addAndMakeVisible (*readout);

    copyButton = std::make_unique<SVGButton> ("Copy", &getCopyIcons());
    copyButton->onClick = [this]
    { copyFriendlyValue(); };
    addAndMakeVisible (*copyButton);
}

TEDSTreeItem::~TEDSTreeItem() = default;

void TEDSTreeItem::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;

    juce::PopupMenu menu;
    menu.addItem (1, "Copy", true, false);

    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [safeThis = juce::Component::SafePointer<TEDSTreeItem> (this)] (int result)
                        {
                            if (result != 0 && safeThis != nullptr)
                                safeThis->copyFriendlyValue();
                        });
}

void TEDSTreeItem::copyFriendlyValue()
{
    const auto& id = TEDS::ids();

    if (node.hasProperty (id.FriendlyValue))
        juce::SystemClipboard::copyTextToClipboard (node[id.FriendlyValue].toString());
}

juce::String TEDSTreeItem::getLabel() const
{
    const auto& id = TEDS::ids();

    if (node.hasType (id.FieldValue) && readout != nullptr)
        return node[id.Description].toString();

    if (node.hasType (id.Transducer))
        return node[id.TransducerName].toString();

    return node.getType().toString();
}

void TEDSTreeItem::paint (juce::Graphics& g)
{
    const auto& id = ids();

    if (isMouseOver (true) && node.hasProperty (TEDS::ids().FriendlyValue))
    {
        const auto right = copyButton != nullptr ? copyButton->getRight() + 5 : descriptionWidth + 5;
        g.setColour (tedsColour (id.HighlightColor));
        g.fillRect (0, 0, right, getHeight());
    }

    g.setColour (tedsColour (id.TextColor));

    if (readout != nullptr)
        drawLabel (g, getLabel(), { 5, 0, readout->getX() - 10, getHeight() });
    else
        drawLabel (g, getLabel(), { 5, 0, getWidth(), getHeight() });
}

void TEDSTreeItem::resized()
{
    if (readout == nullptr || copyButton == nullptr)
        return;

    const auto height = getHeight();
    const auto buttonSize = height - 2;
    auto readoutX = descriptionWidth + 10;
    auto readoutWidth = juce::roundToInt ((valueWidth + 12) * 1.1);

    // The copy button stays inside the row: a long name gives way first (cut with an
    // ellipsis and shown whole as the row's tooltip), then the value cell.
    const auto room = getWidth() - 2 - 3 - buttonSize;

    if (readoutX + readoutWidth > room)
    {
        readoutX = juce::jmin (readoutX, juce::jmax (minimumNameWidth + 10, room - readoutWidth));
        readoutWidth = juce::jmax (0, juce::jmin (readoutWidth, room - readoutX));
    }

    readout->setBounds (readoutX, 1, readoutWidth, height - 2);
    copyButton->setBounds (readout->getRight() + 3, 1, buttonSize, buttonSize);
    setTooltip (readoutX < descriptionWidth + 10 ? getLabel() : juce::String());
}
