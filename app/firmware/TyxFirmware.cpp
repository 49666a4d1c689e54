// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firmware/TyxFirmware.h"

#include <utility>

#include "app/Controller.h"
#include "app/TyxControlPanelApplication.h"
#include "ids/Ids.h"

namespace
{
const char* const noImagesText = "This build carries no firmware images for real units: update from a firmware file instead.";

juce::String offerText (const char* what, juce::uint16 version)
{
    return juce::String ("The firmware for ") + what + " is out of date. Update to version " + juce::String::toHexString (version) + "?";
}
} // namespace

//==============================================================================
TyxFirmware::TyxFirmware (Controller& owner)
    : interfaceUpdater (owner.interfaces)
    , controller (owner)
{
    // Added after the commands, so a register report reaches the check before them.
    controller.session.tdmConfiguration.addRegisterListener (this);
}

// The updaters then go last first: the combination module's, the TDM module's, the unit's.
TyxFirmware::~TyxFirmware()
{
    controller.session.tdmConfiguration.removeRegisterListener (this);
}

//==============================================================================
juce::String TyxFirmware::getUnitOfferText()
{
    return offerText ("this Tyx", BuiltInFirmware::unitVersion);
}

juce::String TyxFirmware::getComboModuleOfferText()
{
    return offerText ("your Tyx-C module", BuiltInFirmware::comboModuleVersion);
}

juce::String TyxFirmware::getTModuleOfferText()
{
    return offerText ("your Tyx-T module", BuiltInFirmware::tModuleVersion);
}

//==============================================================================
void TyxFirmware::checkFirmwareUpdate()
{
    tModuleCheckPending = false;

    if (! static_cast<bool> (controller.settings.tree.getProperty (ids().AutoFirmwareUpdate, false)))
        return;

    auto unit = controller.interfaces.getCurrentDevice();

    if (unit == nullptr || unit->deviceInfo == nullptr)
        return;

    // Offering an update that cannot be made would only mislead.
    if (! mayReceive (unit.get(), BuiltInFirmware::getUnitImage()))
    {
        juce::Logger::writeToLog ("TyxFirmware::checkFirmwareUpdate: no built-in firmware images for real units");
        return;
    }

    if (unit->deviceInfo->firmwareVersion < BuiltInFirmware::unitVersion)
    {
        offer (getUnitOfferText(), &TyxFirmware::updateInterfaceModuleFirmware);
        return;
    }

    // While a session read runs the cache reads 0xFFFF, which makes no offer.
    if (hasComboModule (controller) && controller.session.comboModuleConfiguration.registers[0] < BuiltInFirmware::comboModuleVersion)
    {
        offer (getComboModuleOfferText(), &TyxFirmware::updateCModuleFirmware);
        return;
    }

    // The TDM module's version is only known once its registers have been read.
    if (hasTModule (controller))
        tModuleCheckPending = true;
}

void TyxFirmware::tdmRegistersChanged()
{
    juce::Logger::writeToLog ("TyxFirmware::tdmRegistersChanged()");

    if (! tModuleCheckPending)
        return;

    tModuleCheckPending = false;

    const juce::uint16 version = controller.session.tdmConfiguration.version;

    if (version < BuiltInFirmware::tModuleVersion || version == TDMConfiguration::notLoaded)
    {
        juce::Logger::writeToLog ("TDM module needs DFU " + juce::String::toHexString (version) + " -> " + juce::String::toHexString (BuiltInFirmware::tModuleVersion));
        offer (getTModuleOfferText(), &TyxFirmware::updateTModuleFirmware);
    }
}

//==============================================================================
void TyxFirmware::updateInterfaceModuleFirmware()
{
    if (isJobRunning())
        return;

    const auto image = BuiltInFirmware::getUnitImage();

    if (refusesImage (image))
        return;

    interfaceUpdater.startMemoryDownload (image.data, image.size, getMainWindow(), makeCompletion());
}

void TyxFirmware::updateTModuleFirmware()
{
    if (isJobRunning())
        return;

    if (refusesImage (BuiltInFirmware::getTModuleImage()))
        return;

    tModuleUpdater.downloadFirmwareImage (controller.interfaces.getCurrentDevice(), BuiltInFirmware::getTModuleImage(),
                                          getMainWindow(), makeCompletion());
}

void TyxFirmware::updateCModuleFirmware()
{
    if (isJobRunning())
        return;

    if (refusesImage (BuiltInFirmware::getComboModuleImage()))
        return;

    comboModuleUpdater.downloadFirmwareImage (controller.interfaces.getCurrentDevice(),
                                              BuiltInFirmware::getComboModuleImage(), getMainWindow(),
                                              makeCompletion());
}

bool TyxFirmware::refusesImage (const FirmwareImage& image)
{
    auto unit = controller.interfaces.getCurrentDevice();

    // Without a unit the updaters themselves refuse, as they always have.
    if (unit == nullptr || mayReceive (unit.get(), image))
        return false;

    firmwareDone (noImagesText);
    return true;
}

bool TyxFirmware::mayReceive (const TyxXUInterface* unit, const FirmwareImage& image)
{
    if (! BuiltInFirmware::isPlaceholder (image))
        return true;

    return unit != nullptr && unit->deviceInfo != nullptr && unit->deviceInfo->device != nullptr && unit->deviceInfo->device->isSimulated();
}

//==============================================================================
void TyxFirmware::firmwareDone (const juce::String& error)
{
    juce::Logger::writeToLog ("TyxFirmware::firmwareDone " + error);

    if (error.isNotEmpty())
        controller.notifications.showTextNotification (error, juce::MessageBoxIconType::InfoIcon,
                                                       UserNotification::Timing::immediate);

    // A quit that waited for the job: carried out once the updater has let go of it.
    if (auto quit = std::exchange (pendingQuit, nullptr))
    {
        juce::MessageManager::callAsync (std::move (quit));
        return;
    }

    // The window shows the state after the job, whatever became of it. The announcement
    // arrives once the updater has let go of its job, so it finds no job running.
    controller.session.readAndAnnounce();
    controller.heartbeat.start();
}

bool TyxFirmware::deferQuitUntilJobEnds (std::function<void()> quit)
{
    if (! isJobRunning())
        return false;

    if (pendingQuit == nullptr)
        juce::Logger::writeToLog ("Quit waits for the firmware job to end");

    pendingQuit = std::move (quit);

    BackgroundJob* jobs[] = { interfaceUpdater.getThread(), tModuleUpdater.getTask(), comboModuleUpdater.getTask() };

    for (auto* job : jobs)
        if (job != nullptr)
            job->setNote (quitWaitsNote);

    return true;
}

bool TyxFirmware::isJobRunning() const noexcept
{
    return interfaceUpdater.isRunning() || tModuleUpdater.isRunning() || comboModuleUpdater.isRunning();
}

//==============================================================================
void TyxFirmware::offer (const juce::String& text, void (TyxFirmware::*update)())
{
    auto onResult = [this, update] (int result)
    {
        if (result == 1)
            (this->*update)();
    };

    // The queue goes before the policy, so a pending answer never outlives it.
    controller.notifications.showChoiceNotification (text, std::move (onResult));
}

std::function<void (juce::String)> TyxFirmware::makeCompletion()
{
    return [this] (juce::String error)
    { firmwareDone (error); };
}

juce::Component* TyxFirmware::getMainWindow() const
{
    return controller.application.getMainWindow();
}
