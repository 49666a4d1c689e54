// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/Commander.h"

#include "app/Controller.h"
#include "app/ProjectInfo.h"
#include "app/TyxControlPanelApplication.h"
#include "app/session/SessionDocument.h"
#include "ids/Ids.h"

namespace
{
struct CommandEntry
{
    int id;
    const char* name;
    const char* description;
    const char* category;
    juce::juce_wchar key; // 0: none
};

const CommandEntry commandTable[] = {
    { Commander::newSessionCommand, "New session", "Create a new session", "File", 'n' },
    { Commander::openSessionCommand, "Open a session file", "Open a session", "File", 'o' },
    { Commander::saveSessionCommand, "Save session file", "Save the current session", "File", 's' },
    { Commander::saveSessionAsCommand, "Save session file as...", "Save the current session with a different file name...", "File", 0 },
    { Commander::clearRecentFilesCommand, "Clear menu", "Clear list of most recent files", "File", 0 },
    { Commander::exitCommand, "Exit", "Save the current session and exit", "File", 0 },
    { Commander::resetTDMModuleCommand, "Reset TDM module", "Reset the TDM module", "TDM", 0 },
    { Commander::loadTDMModuleCommand, "Load TDM module", "Load the TDM module firmware", "TDM", 0 },
    { Commander::readTDMRegistersCommand, "Read TDM registers", "Read the TDM module registers", "TDM", 0 },
    { Commander::updateTDMSettingsCommand, "Update TDM settings", "Update the TDM module settings", "TDM", 0 },
    { Commander::updateComboFirmwareCommand, "Update Tyx-C firmware", "Update Tyx-C module firmware", "Tyx-C", 0 },
    { Commander::downloadFirmwareCommand, "Download firmware", "Download Tyx firmware", "TDM", 0 },
    { Commander::revertFirmwareCommand, "Revert firmware", "Revert Tyx firmware to factory image", "TDM", 0 },
    { Commander::showMainWindowCommand, "Show main window", "Show the main window", "Window", 0 },
    { Commander::hideMainWindowCommand, "Hide main window", "Hide the main window", "Window", 0 },
    { Commander::aboutCommand, "About Tyx Control Panel", "About Tyx Control Panel", "Help", 0 },
};

const CommandEntry* findCommand (juce::CommandID id)
{
    for (const auto& entry : commandTable)
        if (entry.id == id)
            return &entry;

    return nullptr;
}

bool hasFile (juce::FileBasedDocument& document)
{
    return document.getFile().getFileNameWithoutExtension().isNotEmpty();
}
} // namespace

//==============================================================================
Commander::Commander (Controller& controllerToUse)
    : controller (controllerToUse)
{
    recentFiles.setMaxNumberOfItems (maxRecentFiles);

    // Stored most recent first; adding from the oldest keeps that order.
    const auto stored = controller.settings.getRecentFiles();

    for (int i = juce::jmin (stored.size(), maxRecentFiles); --i >= 0;)
        recentFiles.addFile (juce::File (stored[i]));

    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);

    // Linux programs end on Ctrl+Q, as macOS ones do on Cmd+Q in their application
    // menu; the command's own entry keeps no key, so it is added beside it.
    commandManager.getKeyMappings()->addKeyPress (exitCommand, juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));

    mainMenu = std::make_unique<MainMenu> (controller, recentFiles);
    mainMenu->setApplicationCommandManagerToWatch (&commandManager);

    auto& session = controller.session;
    valueChanged (session.userMessage);
    session.changeBroadcaster.addChangeListener (this);
    session.tdmConfiguration.addRegisterListener (this);
    session.userMessage.addListener (this);
}

Commander::~Commander()
{
    auto& session = controller.session;
    session.userMessage.removeListener (this);
    saveRecentFiles();
    session.tdmConfiguration.removeRegisterListener (this);
    session.changeBroadcaster.removeChangeListener (this);

    if (auto* document = session.document.get())
        document->removeChangeListener (this);

    // A box must not answer into a Commander that is gone.
    for (auto& open : openBoxes)
        delete open.box.getComponent();

    chooser = nullptr;
    mainMenu = nullptr;
    commandManager.setFirstCommandTarget (nullptr);
}

//==============================================================================
juce::ApplicationCommandTarget* Commander::getNextCommandTarget()
{
    return nullptr;
}

void Commander::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (const auto& entry : commandTable)
        commands.add (entry.id);
}

void Commander::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto* entry = findCommand (commandID);

    if (entry == nullptr)
        return;

    result.setInfo (entry->name, entry->description, entry->category, 0);

    if (entry->key != 0)
        result.addDefaultKeypress (entry->key, juce::ModifierKeys::commandModifier);

    auto& units = controller.interfaces;
    const auto sessionCommandsOn = isInterfaceConnected (controller) && controller.session.document != nullptr;

    // The module commands act on the current unit's modules: not while the window still
    // shows the unit before it.
    const auto moduleCommandsOn = ! controller.session.treeIsOfAnotherUnit();
    const auto tdmRegistersOn = moduleCommandsOn && hasTModule (controller) && controller.session.tdmConfiguration.version != TDMConfiguration::notLoaded;
    bool enabled = true;

    switch (commandID)
    {
        case newSessionCommand:
        case openSessionCommand:
        case saveSessionCommand:
        case saveSessionAsCommand:
            enabled = sessionCommandsOn;
            break;
        case resetTDMModuleCommand:
        case loadTDMModuleCommand:
            enabled = moduleCommandsOn && hasTModule (controller);
            break;
        case readTDMRegistersCommand:
        case updateTDMSettingsCommand:
            enabled = tdmRegistersOn;
            break;
        case updateComboFirmwareCommand:
            enabled = moduleCommandsOn && hasComboModule (controller);
            break;
        case downloadFirmwareCommand:
        case revertFirmwareCommand:
            enabled = canTransferUnitFirmware (units);
            break;
        default:
            break;
    }

    result.setActive (enabled);
}

bool Commander::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case newSessionCommand:
            newSession();
            break;
        case openSessionCommand:
            openSession();
            break;
        case saveSessionCommand:
            saveSession();
            break;
        case saveSessionAsCommand:
            saveSessionAs();
            break;
        case clearRecentFilesCommand:
            clearRecentFiles();
            break;
        case exitCommand:
            exit();
            break;
        case resetTDMModuleCommand:
            resetTDMModule();
            break;
        case loadTDMModuleCommand:
            loadTDMModuleFromImageFile();
            break;
        case readTDMRegistersCommand:
            readTDMRegisters();
            break;
        case updateTDMSettingsCommand:
            writeTDMRegisters();
            break;
        case updateComboFirmwareCommand:
            updateComboFirmware();
            break;
        case downloadFirmwareCommand:
            downloadInterfaceModuleFirmware();
            break;
        case revertFirmwareCommand:
            revertInterfaceModuleFirmware();
            break;
        case aboutCommand:
            showAboutDialog();
            break;

        case showMainWindowCommand:
            controller.application.bringWindowBack();
            return true;

        case hideMainWindowCommand:
            hideMainWindow();
            return true;

        default:
            return false;
    }

    commandManager.commandStatusChanged();
    return true;
}

//==============================================================================
void Commander::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto& session = controller.session;

    // A read of another unit makes a new document; its changed flag matters to the commands too.
    if (source == &session.changeBroadcaster && session.document != nullptr)
        session.document->addChangeListener (this);

    commandManager.commandStatusChanged();
}

void Commander::tdmRegistersChanged()
{
    commandManager.commandStatusChanged();
}

void Commander::valueChanged (juce::Value& value)
{
    const auto text = value.toString();

    if (text.isNotEmpty())
        showWarning (text);
}

//==============================================================================
bool Commander::canTransferUnitFirmware (TyxXUInterfaces& units)
{
    auto unit = units.getCurrentDevice();
    return unit != nullptr && unit->deviceInfo != nullptr && unit->deviceInfo->firmwareVersion >= firmwareTransferVersion;
}

void Commander::saveRecentFiles()
{
    controller.settings.tree.setProperty (ids().RecentFiles, recentFiles.getAllFilenames().joinIntoString ("\n"), nullptr);
}

void Commander::addSessionToRecentFiles()
{
    auto* document = controller.session.document.get();

    if (document == nullptr)
        return;

    const auto file = document->getFile();

    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        recentFiles.addFile (file);
        saveRecentFiles();
    }
}

//==============================================================================
Session::Document* Commander::getDocumentWithFile() const
{
    auto* document = controller.session.document.get();
    return document != nullptr && hasFile (*document) ? document : nullptr;
}

void Commander::noteSavedDocument (bool refreshMenu)
{
    if (auto* document = controller.session.document.get())
    {
        recentFiles.addFile (document->getFile());
        saveRecentFiles();
    }

    if (refreshMenu)
        mainMenu->menuItemsChanged();
}

void Commander::saveIfNeededThen (bool goOnAfterFailedSave, std::function<void()> next)
{
    auto* document = getDocumentWithFile();

    if (document == nullptr)
    {
        next();
        return;
    }

    document->saveIfNeededAndUserAgreesAsync ([self = juce::WeakReference<Commander> (this), goOnAfterFailedSave,
                                               next = std::move (next)] (juce::FileBasedDocument::SaveResult result)
                                              {
                                                  if (self == nullptr || result == juce::FileBasedDocument::userCancelledSave)
                                                      return;

                                                  if (result == juce::FileBasedDocument::failedToWriteToFile && ! goOnAfterFailedSave)
                                                      return;

                                                  next(); });
}

void Commander::newSession()
{
    // A failed save still starts the new session; only "Cancel" keeps the old one.
    saveIfNeededThen (true, [this]
                      { controller.session.reset(); });
}

void Commander::openSession()
{
    if (auto* document = controller.session.document.get())
        document->loadFromUserSpecifiedFileAsync (true, [self = juce::WeakReference<Commander> (this)] (juce::Result result)
                                                  {
                                                      if (self != nullptr && result.wasOk())
                                                          self->addSessionToRecentFiles(); });
}

void Commander::saveSession()
{
    if (auto* document = controller.session.document.get())
        document->saveAsync (true, true, [self = juce::WeakReference<Commander> (this)] (juce::FileBasedDocument::SaveResult result)
                             {
                                 if (self != nullptr && result == juce::FileBasedDocument::savedOk)
                                     self->noteSavedDocument (false); });
}

void Commander::saveSessionAs()
{
    if (auto* document = controller.session.document.get())
        document->saveAsInteractiveAsync (true, [self = juce::WeakReference<Commander> (this)] (juce::FileBasedDocument::SaveResult result)
                                          {
                                              if (self != nullptr && result == juce::FileBasedDocument::savedOk)
                                                  self->noteSavedDocument (true); });
}

void Commander::clearRecentFiles()
{
    recentFiles.clear();
}

void Commander::exit()
{
    const auto hadFile = getDocumentWithFile() != nullptr;

    saveIfNeededThen (false, [this, hadFile]
                      {
                          if (hadFile)
                              noteSavedDocument (true);

                          controller.quit(); });
}

void Commander::hideMainWindow()
{
    const auto hadFile = getDocumentWithFile() != nullptr;

    saveIfNeededThen (false, [this, hadFile]
                      {
                          if (hadFile)
                              noteSavedDocument (true);

                          // There is no hiding a whole application here: its window goes.
                          if (auto* window = controller.application.getMainWindow())
                              window->setVisible (false); });
}

void Commander::showAboutDialog()
{
    if (const auto& show = controller.application.getEnvironment().showAboutDialog)
        show();
}

//==============================================================================
void Commander::resetTDMModule()
{
    juce::String error;

    if (auto unit = controller.interfaces.getCurrentDevice())
        error = unit->resetModule (unit->getServedModuleNumber (TyxXUInterface::ServedModule::tdm));

    if (error.isNotEmpty())
        showWarning ("TDM reset error: " + error);
    else
        readTDMRegisters();
}

void Commander::readTDMRegisters()
{
    controller.session.tdmConfiguration.readRegisters (TDMConfiguration::RegisterReadCommand::allRegisters, getMainWindow(),
                                                       [self = juce::WeakReference<Commander> (this)] (juce::Result result)
                                                       {
                                                           if (self != nullptr && result.failed())
                                                               self->showWarning ("TDM read error: " + result.getErrorMessage());
                                                       });
}

void Commander::writeTDMRegisters()
{
    controller.session.tdmConfiguration.writeRegisters (getMainWindow(), [self = juce::WeakReference<Commander> (this)] (juce::Result result)
                                                        {
                                                            if (self != nullptr && result.failed())
                                                                self->showWarning ("TDM write error: " + result.getErrorMessage()); });
}

void Commander::loadTDMModuleFromImageFile()
{
    loadModuleFirmwareFile (
        "Select Tyx-T module firmware", controller.firmware.tModuleUpdater,
        [this]
        { readTDMRegisters(); },
        [this]
        { controller.session.tdmConfiguration.callRegisterListeners(); });
}

void Commander::updateComboFirmware()
{
    loadModuleFirmwareFile ("Select Tyx-C module firmware", controller.firmware.comboModuleUpdater, nullptr, nullptr);
}

void Commander::loadModuleFirmwareFile (const juce::String& title, DFUBase& updater, std::function<void()> afterJob,
                                        std::function<void()> onCancel)
{
    auto start = controller.settings.getPathSetting (ids().LastFolder);

    if (! start.exists())
        start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    chooser = makeFirmwarePicker (title, start);

    launchChooser (*chooser, [self = juce::WeakReference<Commander> (this), &updater, afterJob, onCancel] (juce::File file)
                   {
                       if (self == nullptr)
                           return;

                       auto& commander = *self;
                       auto& owner = commander.controller;
                       const auto finished = std::move (commander.chooser);

                       if (file == juce::File())
                       {
                           if (onCancel != nullptr)
                               onCancel();

                           return;
                       }

                       owner.settings.tree.setProperty (ids().LastFolder, file.getFullPathName(), nullptr);
                       owner.heartbeat.stopTimer();

                       updater.downloadFile (owner.interfaces.getCurrentDevice(), file, commander.getMainWindow(),
                                             [self, afterJob] (juce::String error)
                                             {
                                                 if (self == nullptr)
                                                     return;

                                                 self->controller.firmware.firmwareDone (error);

                                                 if (afterJob != nullptr)
                                                     afterJob();
                                             }); });
}

//==============================================================================
std::optional<juce::uint16> Commander::getImageVersion (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();

    if (! name.containsChar ('_'))
        return std::nullopt;

    return (juce::uint16) name.fromLastOccurrenceOf ("_", false, false).getHexValue32();
}

juce::String Commander::checkLockRule (TyxXUInterfaces& units, juce::uint16 imageVersion)
{
    // Not under the unit lock: a transfer in flight would hold the message thread.
    for (auto* unit : units.getDevices())
    {
        if (unit->deviceInfo == nullptr)
            continue;

        const auto unitLocked = (unit->deviceInfo->firmwareVersion & lockedBit) != 0;

        if (unitLocked != ((imageVersion & lockedBit) != 0))
            return unitLocked ? "Locked units can only be upgraded with encrypted firmware."
                              : "Unlocked units can only be upgraded with unencrypted firmware.";
    }

    return {};
}

std::unique_ptr<juce::FileChooser> Commander::makeFirmwarePicker (const juce::String& title, const juce::File& start)
{
    return std::make_unique<juce::FileChooser> (title, start, "*.bin");
}

void Commander::launchAsync (juce::FileChooser& chooserToLaunch, std::function<void (juce::File)> chosen)
{
    chooserToLaunch.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [chosen = std::move (chosen)] (const juce::FileChooser& finished)
                                 { chosen (finished.getResult()); });
}

void Commander::downloadInterfaceModuleFirmware()
{
    auto start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (controller.settings.tree.hasProperty (ids().LastFolder))
        start = controller.settings.getPathSetting (ids().LastFolder);

    chooser = makeFirmwarePicker ("Please select the firmware image file", start);

    launchChooser (*chooser, [self = juce::WeakReference<Commander> (this)] (juce::File file)
                   {
                       if (self == nullptr)
                           return;

                       const auto finished = std::move (self->chooser);

                       if (file == juce::File())
                           return;

                       self->controller.settings.tree.setProperty (ids().LastFolder, file.getParentDirectory().getFullPathName(), nullptr);
                       self->askUser (juce::MessageBoxIconType::InfoIcon, "Please disconnect all outputs from this Tyx.", "Continue", "Stop",
                                      [self, file] (int result)
                                      {
                                          if (self != nullptr && result == 1)
                                              self->startInterfaceFirmwareDownload (file);
                                      }); });
}

void Commander::startInterfaceFirmwareDownload (const juce::File& file)
{
    auto& firmware = controller.firmware;
    const auto version = getImageVersion (file);
    const auto refusal = version ? checkLockRule (controller.interfaces, *version)
                                 : juce::String ("Cannot determine DFU image version");

    if (refusal.isNotEmpty())
    {
        firmware.firmwareDone (refusal);
        return;
    }

    firmware.interfaceUpdater.startFileDownload (file, getMainWindow(), [self = juce::WeakReference<Commander> (this)] (juce::String error)
                                                 {
                                                     if (self != nullptr)
                                                         self->controller.firmware.firmwareDone (error); });
}

void Commander::revertInterfaceModuleFirmware()
{
    askUser (juce::MessageBoxIconType::QuestionIcon, "Revert this Tyx to the factory firmware?", "Revert", "Don't revert",
             [self = juce::WeakReference<Commander> (this)] (int result)
             {
                 if (self == nullptr || result != 1)
                     return;

                 self->askUser (juce::MessageBoxIconType::InfoIcon, "Please disconnect all outputs from this Tyx.", "Continue", "Stop",
                                [self] (int answer)
                                {
                                    if (self != nullptr)
                                        self->revertInterfaceModuleFirmwareDialogCallback (answer);
                                });
             });
}

void Commander::revertInterfaceModuleFirmwareDialogCallback (int result)
{
    if (result != 1)
        return;

    controller.firmware.interfaceUpdater.startRevert ("Reverting Tyx firmware...", getMainWindow(),
                                                      [self = juce::WeakReference<Commander> (this)] (juce::String error)
                                                      {
                                                          if (self != nullptr)
                                                              self->controller.firmware.firmwareDone (error);
                                                      });
}

//==============================================================================
juce::Component* Commander::getMainWindow() const
{
    return controller.application.getMainWindow();
}

juce::String Commander::getApplicationName()
{
    return ProjectInfo::projectName;
}

void Commander::showWarning (const juce::String& message)
{
    // A unit that comes and goes repeats the same failure: one open box of it is enough.
    const auto alreadyOpen = std::any_of (openBoxes.begin(), openBoxes.end(), [&message] (const OpenBox& open)
                                          { return open.isWarning && open.box != nullptr && open.message == message; });

    if (! alreadyOpen)
        openBox (juce::MessageBoxIconType::WarningIcon, message, "Close", {}, nullptr);
}

void Commander::askUser (juce::MessageBoxIconType icon, const juce::String& message, const juce::String& yes,
                         const juce::String& no, std::function<void (int)> callback)
{
    openBox (icon, message, yes, no, std::move (callback));
}

void Commander::openBox (juce::MessageBoxIconType icon, const juce::String& message, const juce::String& button1,
                         const juce::String& button2, std::function<void (int)> callback)
{
    auto* parent = getMainWindow();
    auto& lookAndFeel = parent != nullptr ? parent->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    const auto numButtons = button2.isEmpty() ? 1 : 2;

    // With two buttons the first answers 1 and the second 0.
    auto* box = lookAndFeel.createAlertWindow (getApplicationName(), message, button1, button2, {}, icon, numButtons, parent);
    openBoxes.erase (std::remove_if (openBoxes.begin(), openBoxes.end(), [] (const OpenBox& open)
                                     { return open.box == nullptr; }),
                     openBoxes.end());
    openBoxes.push_back ({ box, message, icon == juce::MessageBoxIconType::WarningIcon && button2.isEmpty() });
    box->enterModalState (true, callback != nullptr ? juce::ModalCallbackFunction::create (std::move (callback)) : nullptr, true);
}
