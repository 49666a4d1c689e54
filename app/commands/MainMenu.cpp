// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/MainMenu.h"

#include "app/Controller.h"
#include "app/commands/Commander.h"
#include "app/session/SessionDocument.h"

#include <sys/stat.h>

namespace
{
// Item identifiers of the items that run actions; they only need to differ from the
// command identifiers.
constexpr int firstUnitItemId = 2000;
constexpr int firstRecentFileItemId = 3000;

bool pathExists (const juce::String& path)
{
    struct stat info;
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0;
}
} // namespace

//==============================================================================
MainMenu::MainMenu (Controller& controllerToUse, juce::RecentlyOpenedFilesList& recentFilesToUse)
    : controller (controllerToUse)
    , recentFiles (recentFilesToUse)
{
    extraAppleMenu.addCommandItem (&getCommandManager(), Commander::aboutCommand);
}

MainMenu::~MainMenu() = default;

juce::ApplicationCommandManager& MainMenu::getCommandManager()
{
    return controller.commander.commandManager;
}

//==============================================================================
juce::StringArray MainMenu::getMenuBarNames()
{
    menuIds.clear();
    juce::StringArray names;

    names.add ("File");
    menuIds.add (fileMenuId);
    names.add ("Window");
    menuIds.add (windowMenuId);

    if (! hasApplicationMenu)
    {
        names.add ("Help");
        menuIds.add (helpMenuId);
    }

    return names;
}

juce::PopupMenu MainMenu::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    if (! juce::isPositiveAndBelow (topLevelMenuIndex, menuIds.size()))
        return {};

    switch (menuIds[topLevelMenuIndex])
    {
        case fileMenuId:
            return makeFileMenu();
        case windowMenuId:
            return makeWindowMenu();
        case helpMenuId:
            return extraAppleMenu;
        default:
            return {};
    }
}

void MainMenu::menuItemSelected (int, int)
{
}

//==============================================================================
juce::PopupMenu MainMenu::makeFileMenu()
{
    auto* commands = &getCommandManager();
    juce::PopupMenu menu;

    menu.addCommandItem (commands, Commander::newSessionCommand);
    menu.addCommandItem (commands, Commander::openSessionCommand);

    if (isInterfaceConnected (controller))
        menu.addSubMenu ("Open recent session", makeRecentFilesMenu(), true);

    menu.addCommandItem (commands, Commander::saveSessionCommand);
    menu.addCommandItem (commands, Commander::saveSessionAsCommand);

    // A unit in its firmware-upgrade mode has no window, and so no settings page: its
    // way out is here.
    if (auto unit = controller.interfaces.getCurrentDevice(); unit != nullptr && unit->isInDFUMode())
    {
        menu.addSeparator();
        menu.addCommandItem (commands, Commander::downloadFirmwareCommand);
        menu.addCommandItem (commands, Commander::revertFirmwareCommand);
    }

    if (! hasApplicationMenu)
    {
        menu.addSeparator();
        menu.addCommandItem (commands, Commander::exitCommand);
    }

    return menu;
}

juce::PopupMenu MainMenu::makeRecentFilesMenu()
{
    // Files that went away since they were used are dropped, in memory only.
    for (int i = recentFiles.getNumFiles(); --i >= 0;)
    {
        const auto path = recentFiles.getFile (i).getFullPathName();

        if (! pathExists (path))
            recentFiles.removeFile (recentFiles.getFile (i));
    }

    juce::PopupMenu menu;

    if (auto unit = controller.interfaces.getCurrentDevice())
    {
        const auto model = unit->getName();

        for (int i = 0; i < recentFiles.getNumFiles(); ++i)
        {
            const auto file = recentFiles.getFile (i);

            if (! file.hasFileExtension (model))
                continue;

            const auto path = file.getFullPathName();
            juce::PopupMenu::Item item (path.fromLastOccurrenceOf ("/", false, false));
            item.itemID = firstRecentFileItemId + i;
            item.action = [this, path]
            { openRecentFile (path); };
            menu.addItem (item);
        }
    }

    if (recentFiles.getNumFiles() > 0)
    {
        menu.addSeparator();
        menu.addCommandItem (&getCommandManager(), Commander::clearRecentFilesCommand);
    }

    return menu;
}

juce::PopupMenu MainMenu::makeWindowMenu()
{
    juce::PopupMenu menu;
    auto& units = controller.interfaces;

    for (int i = 0; i < units.devices.size(); ++i)
    {
        if (auto unit = units.getDevice (i))
        {
            juce::PopupMenu::Item item (unit->getDescription());
            item.itemID = firstUnitItemId + i;
            item.action = [this, location = unit->deviceInfo->locationId]
            { selectUnit (location); };
            menu.addItem (item);
        }
    }

    if (units.devices.isEmpty())
        menu.addItem (noUnitItemId, "Tyx not found", false, false);

    return menu;
}

//==============================================================================
void MainMenu::selectUnit (juce::uint32 locationId)
{
    // The window follows once the session has read the unit, not from here: the
    // session has not read it yet.
    controller.pickUnit (locationId);
}

void MainMenu::openRecentFile (const juce::String& path)
{
    auto* document = controller.session.document.get();

    if (document == nullptr)
        return;

    auto& commander = controller.commander;
    const juce::File file (path);

    if (document->loadFrom (file, true, true).failed())
    {
        // A file that cannot be opened is not offered again.
        recentFiles.removeFile (file);

        commander.saveRecentFiles();
    }
    else
    {
        commander.addSessionToRecentFiles();
    }

    menuItemsChanged();
}
