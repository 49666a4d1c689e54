// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/teds/TEDSComponent.h"

#include "app/Controller.h"
#include "app/ProjectInfo.h"
#include "device/ControlSelectors.h"
#include "ids/Ids.h"
#include "teds/TEDS.h"
#include "ui/look/Skin.h"

namespace
{
// The TEDS control of the unit's control extension unit: one 128-byte block per input.
constexpr juce::uint8 tedsEntity = 0xa1;
constexpr juce::uint8 tedsSelector = ControlSelector::teds;
constexpr int tedsBlockSize = 128;
} // namespace

TEDSComponent::TEDSComponent (const juce::String& channelName, const juce::MemoryBlock& data,
                              const juce::Value& showInverseSetting)
    : tedsTree (TEDS::ids().TEDS)
{
    TEDS teds (data);
    const auto decoded = teds.createTree (tedsTree);

    treeComponent = std::make_unique<TEDSTreeComponent> (tedsTree, showInverseSetting);
    addChildComponent (*treeComponent);
    treeComponent->setVisible (decoded.wasOk());

    inverseToggle.getToggleStateValue().referTo (showInverseSetting);
    addAndMakeVisible (inverseToggle);

    setName (channelName);
    setSize (defaultWidth, defaultHeight);
}

TEDSComponent::~TEDSComponent() = default;

void TEDSComponent::paint (juce::Graphics& g)
{
    const auto& id = ids();
    const auto width = getWidth();
    const auto treeTop = treeComponent->getY();
    const auto font = g.getCurrentFont();

    g.fillAll (getSkinColour (TEDS::ids().TEDS, id.BackgroundColor));

    g.setColour (getSkinColour (id.Channel, id.AnalogInLabelColor));
    g.setFont (font.withHeight (20.0f).boldened());
    g.drawText (getName(), 0, 5, width, treeTop - 5, juce::Justification::centredTop, true);
    g.setFont (font.withHeight (17.0f));
    g.drawText ("TEDS IEEE 1451.4", 0, 28, width, treeTop - 28, juce::Justification::centredTop, true);

    if (! treeComponent->isVisible())
    {
        g.setColour (juce::Colours::white);
        g.drawText ("TEDS device not found", getLocalBounds(), juce::Justification::centred, true);
    }
}

void TEDSComponent::resized()
{
    treeComponent->setBounds (2, 50, getWidth() - 4, getHeight() - 90);
    inverseToggle.setBounds ((getWidth() - 150) / 2, treeComponent->getBottom() + 5, 150, 30);
}

void TEDSComponent::showForInput (Controller& controller, int channel, const juce::String& channelName,
                                  juce::Component& button)
{
    auto unit = controller.interfaces.getCurrentDevice();

    // While the window still shows the unit before the current one, the current one's
    // sheet would show under the other's channel.
    if (unit == nullptr || controller.session.treeIsOfAnotherUnit())
        return;

    juce::MemoryBlock data (tedsBlockSize);
    data.fillWith (0xff);

    const auto error = unit->getRequest (tedsEntity, tedsSelector, static_cast<juce::uint8> (channel & 0xff),
                                         static_cast<juce::uint8*> (data.getData()), tedsBlockSize,
                                         "TEDS " + juce::String (channel));

    if (error.isNotEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, ProjectInfo::projectName,
                                                error, "Close", button.getTopLevelComponent());
        return;
    }

    auto showInverse = controller.settings.tree.getPropertyAsValue (ids().ShowInverseUnits, nullptr, true);
    auto view = std::make_unique<TEDSComponent> (channelName, data, showInverse);

    juce::CallOutBox::launchAsynchronously (std::move (view), button.getScreenBounds(), nullptr);
}
