// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ScopedHeartbeatListener.h"
#include "ui/channels/ChannelsTabComponent.h"
#include "ui/settings/SettingsComponent.h"

class Controller;

/**
    The content of the main window: the current unit as a row of tabs ("Channels",
    "TDM", "Tyx-C", "Options"; a module tab only when such a module is fitted) and a
    unit box at the top right that switches between several connected units.

    Everything is rebuilt on each change message of the session. On every heartbeat
    the meters of the current unit are polled while the "Channels" tab exists.
*/
class MainContentComponent : public juce::Component
    , public juce::ChangeListener
    , public juce::ComboBox::Listener
    , public ScopedHeartbeatListener
{
public:
    explicit MainContentComponent (Controller& controller);

    /** Stores the selected tab's name as "SelectedTab". */
    ~MainContentComponent() override;

    void resized() override;

    /** The session changed: rebuilds the unit box, the tabs, the strips and the
        settings page. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Makes the unit of the chosen item current, found by its USB location: until
        the box is rebuilt, an item's position may hold another unit, and a menu opened
        before a rebuild gives the item's id of then. */
    void comboBoxChanged (juce::ComboBox*) override;

    /** Polls the meters while the "Channels" tab exists, and keeps tooltips only while
        the window shows; acts on every beat. */
    bool heartbeat (const juce::RelativeTime& sinceLastAction) override;

    // The meters' readings only wait for the next beat while no window shows.
    bool mayWaitForHiddenBeats() const override { return true; }

    /** Rebuilds the tabs for the current unit, keeping the selected tab by name. */
    void updateTabs();

    /** Only while the window shows: its timers ask the X server where the mouse is
        several times a second. */
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    SettingsComponent settings;
    std::unique_ptr<ChannelsTabComponent> channelsTab;
    std::unique_ptr<juce::Component> tdmPage;
    std::unique_ptr<juce::Component> comboPage;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    Controller& controller;
    juce::ComboBox unitBox;

private:
    // The USB location behind each item id of the unit box (id - 1), for every unit it
    // has listed: an id is never given to another location.
    juce::Array<juce::uint32> unitBoxLocations;
    int getUnitBoxItemId (juce::uint32 locationId);

    // The pages of the module tabs, new at every rebuild.
    std::unique_ptr<juce::Component> createTdmPage();
    std::unique_ptr<juce::Component> createComboPage();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
