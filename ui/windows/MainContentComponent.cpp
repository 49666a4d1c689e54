// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/MainContentComponent.h"

#include "app/Controller.h"
#include "app/session/SessionDocument.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/channels/MeterComponent.h"
#include "ui/look/Skin.h"
#include "ui/modules/ComboModuleComponent.h"
#include "ui/modules/TDMComponent.h"

namespace
{
// These names are also what is stored as "SelectedTab" and looked up again in updateTabs(): after
// a renaming, a stored old name no longer finds its tab.
const char* const channelsTabName = "Channels";
const char* const tdmTabName = "TDM";
const char* const comboTabName = "Tyx-C";
const char* const optionsTabName = "Options";
} // namespace

std::unique_ptr<juce::Component> MainContentComponent::createTdmPage()
{
    return std::make_unique<TDMComponent> (controller, &controller.commander.commandManager);
}

std::unique_ptr<juce::Component> MainContentComponent::createComboPage()
{
    return std::make_unique<ComboModuleComponent> (&controller);
}

//==============================================================================
MainContentComponent::MainContentComponent (Controller& controllerToUse)
    : ScopedHeartbeatListener (controllerToUse.heartbeat)
    , settings (controllerToUse)
    , controller (controllerToUse)
{
    // The tab bar's depth is added on top, which leaves 1000 by 600 for the page. MainWindow fits
    // itself to this size when it takes the content.
    setSize (1000, 600 + tabs.getTabBarDepth());
    updateTabs();

    addAndMakeVisible (tabs);
    addAndMakeVisible (unitBox);
    unitBox.addListener (this);

    controller.session.changeBroadcaster.addChangeListener (this);
}

MainContentComponent::~MainContentComponent()
{
    const auto current = tabs.getCurrentTabIndex() >= 0 ? tabs.getCurrentTabName() : juce::String();
    controller.settings.tree.setProperty (ids().SelectedTab, current, nullptr);

    controller.session.changeBroadcaster.removeChangeListener (this);

    if (auto* document = controller.session.document.get())
        document->removeChangeListener (this);

    // The tabs refer to the pages without owning them: let go before the pages do.
    tabs.clearTabs();
}

void MainContentComponent::resized()
{
    tabs.setBounds (getLocalBounds());
    unitBox.setBounds (getWidth() - 400, 2, 400, 25);
}

//==============================================================================
void MainContentComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &controller.session.changeBroadcaster)
        return;

    // The unit box follows the list also while no unit is connected: an item left
    // from a unit that has gone would pick whichever unit now sits at its index.
    auto& units = controller.interfaces;
    // Without a notification, as comboBoxChanged() would otherwise answer the rebuild as if the
    // user had chosen a unit.
    unitBox.clear (juce::dontSendNotification);
    const auto current = units.getCurrentDevice();

    for (int k = 1; k <= units.devices.size(); ++k)
    {
        auto unit = units.getDevice (k - 1);

        if (unit == nullptr)
            continue;

        // The id follows the unit's location, not its place in the list: if the units with ids 1
        // and 2 are connected and the first leaves, the other keeps id 2.
        const auto id = getUnitBoxItemId (unit->deviceInfo->locationId);
        unitBox.addItem (unit->customName.isNotEmpty() ? unit->customName : unit->getDescription(), id);

        if (unit == current)
            unitBox.setSelectedId (id, juce::dontSendNotification);
    }

    unitBox.setVisible (units.devices.size() >= 2);

    // Without a connected unit the tabs stay as they are; the calls below still tell the strips
    // and the settings page of the change.
    if (isInterfaceConnected (controller))
    {
        updateTabs();

        // The rebuilt pages' listeners wait their full intervals.
        controller.heartbeat.start();
    }

    if (channelsTab != nullptr)
        channelsTab->deviceChanged();

    settings.deviceChanged();
}

void MainContentComponent::comboBoxChanged (juce::ComboBox*)
{
    // The id as chosen, also one the box no longer holds.
    const auto id = (int) unitBox.getSelectedIdAsValue().getValue();

    // An id of 0 means that nothing is selected; it becomes -1 here and is turned away.
    if (! juce::isPositiveAndBelow (id - 1, unitBoxLocations.size()))
        return;

    // As in the Window menu; a unit that has left changes nothing, and the box shows the
    // current unit again.
    controller.pickUnit (unitBoxLocations.getUnchecked (id - 1));

    // getSelectedId() gives 0 when the box has no item with the chosen id, so an item that is
    // still listed keeps its selection.
    if (unitBox.getSelectedId() == 0)
        if (auto current = controller.interfaces.getCurrentDevice())
            unitBox.setSelectedId (getUnitBoxItemId (current->deviceInfo->locationId), juce::dontSendNotification);
}

// Locations are only ever appended, so an id stays valid across rebuilds. Ids start at 1 because a
// ComboBox keeps 0 for "no selection": the first location gets 1, the second 2, and asking for the
// first again gives 1.
int MainContentComponent::getUnitBoxItemId (juce::uint32 locationId)
{
    unitBoxLocations.addIfNotAlreadyThere (locationId);
    return unitBoxLocations.indexOf (locationId) + 1;
}

bool MainContentComponent::heartbeat (const juce::RelativeTime&)
{
    if (channelsTab != nullptr)
        channelsTab->content.updateMeters();

    // The pointer itself records the last state, so the tooltip window is made or deleted only
    // when the visibility has changed, not on each beat.
    if (const auto showing = MeterComponent::isShowingOnScreen (*this); showing != (tooltipWindow != nullptr))
        tooltipWindow = showing ? std::make_unique<juce::TooltipWindow> (this, 700) : nullptr;

    return true;
}

//==============================================================================
void MainContentComponent::updateTabs()
{
    const auto& id = ids();
    const auto tabColour = juce::Colour (static_cast<juce::uint32> (getSkinInt (id.MainWindow, id.TabColor)));

    juce::String wanted;

    // With no tab selected, as on the first call from the constructor, the stored name decides.
    // Later the tab now showing does, and it must be read before clearTabs() loses it.
    if (tabs.getNumTabs() == 0 || tabs.getCurrentTabIndex() < 0)
    {
        wanted = controller.settings.tree.getProperty (id.SelectedTab).toString();
    }
    else
    {
        wanted = tabs.getCurrentTabName();
        controller.settings.tree.setProperty (id.SelectedTab, wanted, nullptr);
    }

    // The tabs hold plain pointers to the pages, so they are emptied before any page below is
    // replaced or deleted.
    tabs.clearTabs();

    auto unit = controller.interfaces.getCurrentDevice();
    bool hasChannels = false;

    // One module of a type other than cModule is enough for the "Channels" tab. Without a unit the
    // flag stays false.
    if (unit != nullptr)
        for (auto* module : unit->modules)
            hasChannels = hasChannels || module->actualType != ActualModuleType::cModule;

    if (hasChannels)
    {
        // The new page is complete before the assignment deletes the old one, so for a moment both
        // exist.
        channelsTab = std::make_unique<ChannelsTabComponent> (controller);
        tabs.addTab (channelsTabName, tabColour, channelsTab.get(), false);
    }
    else
    {
        // The null pointer also stops the meter polling in heartbeat().
        channelsTab = nullptr;
    }

    if (hasTModule (controller))
    {
        tdmPage = createTdmPage();
        tabs.addTab (tdmTabName, tabColour, tdmPage.get(), false);
    }
    else
    {
        tdmPage = nullptr;
    }

    if (hasComboModule (controller))
    {
        comboPage = createComboPage();
        tabs.addTab (comboTabName, tabColour, comboPage.get(), false);
    }
    else
    {
        comboPage = nullptr;
    }

    // Added for any unit and also without one, so the bar is never left empty. The page is a
    // member and lives on through the rebuilds.
    tabs.addTab (optionsTabName, tabColour, &settings, false);

    const auto names = tabs.getTabNames();
    const auto index = names.indexOf (wanted, false);

    // A name that is gone gives -1, for example "TDM" after a change to a unit without such a
    // module; the first tab, which JUCE selects when it is added, then stays.
    if (index >= 0)
        tabs.setCurrentTabIndex (index, true);
}
