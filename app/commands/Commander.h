// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/commands/MainMenu.h"
#include "app/session/Session.h"
#include "device/firmware/DFUBase.h"
#include "device/models/TDMConfiguration.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Controller;

//==============================================================================
/**
    The one command target of the control panel: the 16 commands with their names,
    key presses and enabling rules, their actions, the recently used session files
    and the menu bar.

    Commands arrive through commandManager from the menu bar, key presses, the main
    window's close button and the buttons of the pages. The enabled state of each
    command is worked out afresh whenever the framework asks. Every new error text of
    the session is shown in a warning box.

    Prompts run asynchronously; an action that needs an answer goes on in the
    callback of its box or chooser, and does nothing there once the Commander is gone.

    Message thread only.
*/
class Commander : public juce::ApplicationCommandTarget
    , public juce::ChangeListener
    , public TDMConfiguration::RegisterListener
    , public juce::Value::Listener
{
public:
    /** The command identifiers. */
    enum CommandIDs
    {
        newSessionCommand = 1,
        openSessionCommand = 2,
        saveSessionCommand = 3,
        saveSessionAsCommand = 4,
        clearRecentFilesCommand = 5,
        exitCommand = 6,
        resetTDMModuleCommand = 7,
        loadTDMModuleCommand = 8,
        readTDMRegistersCommand = 9,
        updateTDMSettingsCommand = 10,
        updateComboFirmwareCommand = 11,
        downloadFirmwareCommand = 12,
        revertFirmwareCommand = 13,
        showMainWindowCommand = 14,
        hideMainWindowCommand = 15,
        aboutCommand = 16
    };

    static constexpr int maxRecentFiles = 10;

    /** The lowest unit firmware that can be replaced or reverted. */
    static constexpr juce::uint16 firmwareTransferVersion = 0x50;

    /** The bit of a firmware version that marks a locked unit, or an encrypted image. */
    static constexpr juce::uint16 lockedBit = 0x800;

    //==============================================================================
    /** Restores the recent files, registers the commands, makes the menu bar and
        starts listening to the session, its message and the TDM model. */
    explicit Commander (Controller& controller);

    /** Saves the recent files and stops listening. */
    ~Commander() override;

    //==============================================================================
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;

    /** Fills in the command's entry of the table; the enabled state follows its rule
        for the current state of the unit list, the session and the TDM model. */
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;

    /** Runs the command's action and, except for showing and hiding the main window,
        lets menus and buttons look at the rules again. False for an unknown command. */
    bool perform (const InvocationInfo& info) override;

    /** The session or its document changed: follows the new document and refreshes
        the command states. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The TDM version decides on commands 9 and 10. */
    void tdmRegistersChanged() override;

    /** A new error text of the session: a warning box with "Close". */
    void valueChanged (juce::Value& value) override;

    //==============================================================================
    /** True when a current unit exists with firmware 0x50 or higher, in whatever mode. */
    static bool canTransferUnitFirmware (TyxXUInterfaces& units);

    /** Stores the recent files as "RecentFiles", one path a line, most recent first. */
    void saveRecentFiles();

    /** Puts the session document's file at the top of the recent files, when it
        exists, and saves the list. */
    void addSessionToRecentFiles();

    //==============================================================================
    /** The actions of the commands. */
    void newSession();
    void openSession();
    void saveSession();
    void saveSessionAs();
    void clearRecentFiles();
    void exit();
    void resetTDMModule();
    void loadTDMModuleFromImageFile();
    void readTDMRegisters();
    void writeTDMRegisters();
    void updateComboFirmware();
    void downloadInterfaceModuleFirmware();
    void revertInterfaceModuleFirmware();
    void revertInterfaceModuleFirmwareDialogCallback (int result);
    void hideMainWindow();
    void showAboutDialog();

    //==============================================================================
    /** The version of a unit firmware file: the text after the last "_" of its name
        without extension, read as hexadecimal with other characters skipped; nothing
        without a "_". */
    static std::optional<juce::uint16> getImageVersion (const juce::File& file);

    /** The lock rule for an image: empty when every unit of the list is locked as the
        image is encrypted, else the refusal for the first unit that differs. */
    static juce::String checkLockRule (TyxXUInterfaces& units, juce::uint16 imageVersion);

    /** A chooser of "*.bin" files with that title, starting there. */
    static std::unique_ptr<juce::FileChooser> makeFirmwarePicker (const juce::String& title, const juce::File& start);

    /** Shows a chooser of existing files and hands on the chosen file, or none when
        the user cancelled. Tests answer in its place. */
    using ChooserLauncher = std::function<void (juce::FileChooser& chooser, std::function<void (juce::File)> chosen)>;
    ChooserLauncher launchChooser = launchAsync;

    /** The program's launcher: the framework's asynchronous chooser. */
    static void launchAsync (juce::FileChooser& chooser, std::function<void (juce::File)> chosen);

    //==============================================================================
    juce::ApplicationCommandManager commandManager;
    juce::RecentlyOpenedFilesList recentFiles;
    std::unique_ptr<MainMenu> mainMenu;
    Controller& controller;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    //==============================================================================
    /** The session's document when it has a file, else nullptr. */
    Session::Document* getDocumentWithFile() const;

    /** After a save that went through: the document's file on top of the recent files. */
    void noteSavedDocument (bool refreshMenu);

    /** Runs the save question of a document with a file (none: at once as saved), then
        the next step unless the user cancelled or the save failed. */
    void saveIfNeededThen (bool goOnAfterFailedSave, std::function<void()> next);

    /** A box with the warning icon, the message and "Close", over the main window. */
    void showWarning (const juce::String& message);

    /** A box with two buttons over the main window; the callback gets 1 for the first. */
    void askUser (juce::MessageBoxIconType icon, const juce::String& message, const juce::String& yes,
                  const juce::String& no, std::function<void (int)> callback);

    /** Picks a module firmware file and starts its job on the updater, with the
        heartbeat stopped. */
    void loadModuleFirmwareFile (const juce::String& title, DFUBase& updater, std::function<void()> afterJob,
                                 std::function<void()> onCancel);

    void startInterfaceFirmwareDownload (const juce::File& file);

    void openBox (juce::MessageBoxIconType icon, const juce::String& message, const juce::String& button1,
                  const juce::String& button2, std::function<void (int)> callback);

    juce::Component* getMainWindow() const;
    static juce::String getApplicationName();

    // The boxes this Commander opened, so that none outlives it, with their texts, so
    // that a warning already open is not stacked again.
    struct OpenBox
    {
        juce::Component::SafePointer<juce::Component> box;
        juce::String message;
        bool isWarning = false;
    };

    std::vector<OpenBox> openBoxes;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Commander)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Commander)
};
