// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

class Controller;

//==============================================================================
/**
    The menu bar of the control panel: "File" with the session commands and the
    recent session files that fit the current unit, and "Window" with the connected
    units, of which the chosen one becomes current.

    Every menu is built afresh whenever the framework asks, from the unit list, the
    session, the command table and the recent files. Command items take their text,
    key press and enabled state from the commands.

    Linux has no application menu: its two items go where such a program keeps them,
    "Exit" at the end of "File" and "About Tyx Control Panel" in a "Help" menu.
    The main window carries the menu bar, so without a unit there is none.

    Message thread only.
*/
class MainMenu : public juce::MenuBarModel
{
public:
    /** Menu identifiers, by position. */
    static constexpr int fileMenuId = 1000;
    static constexpr int windowMenuId = 1001;
    static constexpr int helpMenuId = 1002;

    /** The item identifier of "Tyx not found". */
    static constexpr int noUnitItemId = -1;

    /** Whether the program has the macOS application menu for Quit and About. */
#if JUCE_MAC
    static constexpr bool hasApplicationMenu = true;
#else
    static constexpr bool hasApplicationMenu = false;
#endif

    MainMenu (Controller& controller, juce::RecentlyOpenedFilesList& recentFiles);
    ~MainMenu() override;

    /** "File" and "Window" (and "Help" without an application menu). */
    juce::StringArray getMenuBarNames() override;

    /** The menu at that position; an empty menu beyond the last. */
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;

    /** Nothing: every item runs its own action or command. */
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    /** The recent-file action: loads the file into the session document; the list
        keeps it on top when that worked and drops it when not. */
    void openRecentFile (const juce::String& path);

    /** The unit action: makes the unit at that USB location current and shows its window
        (or the status window) once the session has read it. The unit is named by its
        location, so a unit that left while the menu was open is not mistaken for another. */
    void selectUnit (juce::uint32 locationId);

    //==============================================================================
    /** The extra items of the application menu: the About command. */
    juce::PopupMenu extraAppleMenu;
    Controller& controller;
    juce::RecentlyOpenedFilesList& recentFiles;
    juce::Array<int> menuIds;

private:
    juce::PopupMenu makeFileMenu();
    juce::PopupMenu makeWindowMenu();
    juce::PopupMenu makeRecentFilesMenu();
    juce::ApplicationCommandManager& getCommandManager();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainMenu)
};
