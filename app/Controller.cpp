// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"

#include "app/TyxControlPanelApplication.h"
#include "device/usb/UsbBus.h"
#include "ids/Ids.h"
#include "simulator/UsbBusChoice.h"

#include <utility>

namespace
{
std::unique_ptr<UsbBus> busOrDefault (std::unique_ptr<UsbBus> bus)
{
    if (bus != nullptr)
        return bus;

    return chooseUsbBus (UsbBus::Delivery::messageThread);
}

// Null when the environment has no factory; the constructor then leaves the framework's default
// look in place.
std::unique_ptr<juce::LookAndFeel> makeLookAndFeel (TyxControlPanelApplication& app)
{
    const auto& create = app.getEnvironment().createLookAndFeel;
    return create != nullptr ? create() : nullptr;
}
} // namespace

//==============================================================================
Controller::Controller (TyxControlPanelApplication& app, std::unique_ptr<UsbBus> bus, const juce::File& settingsFile)
    : application (app)
    , settings (settingsFile == juce::File() ? ApplicationSettings::getDefaultFile() : settingsFile,
                settingsFile == juce::File() ? ApplicationSettings::getFormerDefaultFile() : juce::File())
    , logger (settings.tree)
    , interfaces (busOrDefault (std::move (bus)),
                  app.getEnvironment().pollOnThread ? TyxXUInterfaces::PresentUnits::readLikeArrivals : TyxXUInterfaces::PresentUnits::readAtOnce)
    , session (*this)
    , commander (*this)
    , firmware (*this)
    , lookAndFeel (makeLookAndFeel (app))
    , notifications ({ [this]
                       { return isFirmwareJobRunning(); },
                       [this]() -> juce::Component*
                       { return application.getVisibleMainWindow(); } })
    , quitTimer (*this)
    , boxKeeper ([this]
                 { return juce::Array<juce::Component*> { application.getVisibleMainWindow(), application.getStatusWindow() }; },
                 [this]() -> juce::int64
                 {
                     auto unit = interfaces.getCurrentDevice();
                     return unit != nullptr && isInterfaceConnected (*this) ? (juce::int64) unit->deviceInfo->locationId : -1;
                 })
{
    // The module models' progress windows sit over the main window when there is one.
    const auto findMainWindow = [this]() -> juce::Component*
    { return application.getMainWindow(); };
    session.tdmConfiguration.findMainWindow = findMainWindow;
    session.comboModuleConfiguration.findMainWindow = findMainWindow;

    // The units present and those found from now on are read off the message thread,
    // as the session is: a slow unit does not hold the start.
    if (app.getEnvironment().pollOnThread)
        pollThread.start();

    interfaces.readArrivalsOn (&pollThread);

    heartbeat.start();

    // Settings are only written at the end, when nobody can be told any more: what
    // would stop them is told now.
    if (const auto problem = settings.getSaveProblem(); problem.isNotEmpty())
    {
        juce::Logger::writeToLog (problem);
        tellOnce (settingsProblemTold, problem);
    }

    logger.setProblemHandler ([this] (const juce::String& text)
                              { tellOnce (logProblemTold, text); });

    if (lookAndFeel != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
}

Controller::~Controller()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    quitTimer.stopTimer();

    // Nothing is sent any more; a poll or read in flight ends at once.
    interfaces.leaveAll();
    pollThread.stop();
    interfaces.readArrivalsOn (nullptr);
}

//==============================================================================
void Controller::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const bool showTrayIcon = settings.tree.getProperty (ids().ShowTrayIcon, false);
    const bool connected = isInterfaceConnected (*this);

    quitTimer.stopTimer();

    // A firmware job restarts its unit, which leaves and comes back meanwhile.
    if (! isFirmwareJobRunning())
        boxKeeper.closeBoxesOfUnitsGone ([this] (juce::uint32 locationId)
                                         { return findUnit (locationId) >= 0; });

    if (! showTrayIcon)
    {
        if (connected)
            mainWindowWanted = true;
        else if (! isFirmwareJobRunning() && ! interfaces.isReadingUnits())
            quitTimer.startTimer (QuitTimer::periodMs);
    }
    else if (connected && static_cast<bool> (settings.tree.getProperty (ids().ShowMainWindowOnDeviceArrival, false)))
    {
        mainWindowWanted = true;
    }

    windowStep.triggerAsyncUpdate();
}

int Controller::findUnit (juce::uint32 locationId)
{
    for (int i = 0; i < interfaces.devices.size(); ++i)
        if (auto unit = interfaces.getDevice (i); unit != nullptr && unit->deviceInfo->locationId == locationId)
            return i;

    return -1;
}

void Controller::pickUnit (juce::uint32 locationId)
{
    if (const auto index = findUnit (locationId); index >= 0)
        interfaces.setCurrentDeviceIndex (index);

    // Runs after the session has read the unit: the list's change message is already on
    // its way to the session.
    unitPicked = true;
    windowStep.triggerAsyncUpdate();
}

void Controller::runWindowStep()
{
    // A read is still to come; its change message asks for this step again.
    if (! session.hasReadCurrentUnit())
        return;

    if (std::exchange (unitPicked, false))
    {
        mainWindowWanted = false;
        application.bringWindowBack();
    }
    else if (std::exchange (mainWindowWanted, false))
    {
        application.showMainWindow();
    }

    reportUnreachableUnits();
    notifications.showNext();
}

void Controller::reportUnreachableUnits()
{
    // Without a main window the status window says it, for as long as it holds.
    if (application.getMainWindow() == nullptr)
        return;

    for (auto& unit : interfaces.getUnreachableUnits())
    {
        // The key is location plus cause: the same unit failing for another reason is told again,
        // while replugging it at the same location with the same cause stays silent.
        if (! reportedUnreachable.insert ({ unit.locationId, unit.problem }).second)
            continue;

        const auto text = describeUnreachableUnit (unit);
        juce::Logger::writeToLog ("Told the user: " + text);
        notifications.showTextNotification (text, juce::MessageBoxIconType::WarningIcon, UserNotification::Timing::queued);
    }
}

juce::String Controller::describeUnreachableUnit (const TyxXUInterfaces::UnreachableUnit& unit)
{
    const auto where = "The Vorn Tyx unit at USB location " + juce::String::toHexString ((juce::int64) unit.locationId);

    if (unit.problem == UsbDevice::AccessProblem::noPermission)
        return where + " cannot be opened: this user has no permission to use it. Install the udev rule 70-vorntyx.rules "
                       "(see \"Real units on Linux\" in the README), then unplug the unit and plug it in again.";

    // Reached for any cause other than noPermission, so a new AccessProblem value needs its own
    // branch above.
    return where + " cannot be controlled: the kernel's USB audio driver holds its control interface. To let this program "
                   "take the interface over, start it with VORNTYX_DETACH_KERNEL_DRIVER=1 in its environment; the unit's sound "
                   "card is then gone while the program holds the unit.";
}

juce::String Controller::describeWhyNoMainWindow()
{
    const auto unreachable = interfaces.getUnreachableUnits();
    auto unit = interfaces.getCurrentDevice();
    juce::String line;

    if (! unreachable.isEmpty())
        line = describeUnreachableUnit (unreachable.getFirst());
    else if (unit == nullptr)
        return "No device connected";
    else if (unit->isInDFUMode())
        line = unit->getDescription() + (Commander::canTransferUnitFirmware (interfaces) ? firmwareUpgradeWayOut : firmwareUpgradeUnplug);
    else
        return unit->getDescription() + " is connected; pick it in the Window menu to show its window";

    // A unit that works, beside the one the line is about, is one pick away.
    juce::StringArray others;

    for (int i = 0; i < interfaces.devices.size(); ++i)
    {
        if (auto other = interfaces.getDevice (i); other != nullptr && other != unit && canBeRead (*other))
            others.add (other->getDescription());
    }

    if (others.size() == 1)
        line << " " << others[0] << anotherUnitBeside;
    else if (others.size() > 1)
        line << otherUnitsBeside;

    return line;
}

void Controller::quit()
{
    // The save, the log's end and the dismissal of the job's window follow the job.
    if (firmware.deferQuitUntilJobEnds ([this]
                                        { quit(); }))
        return;

    if (const auto saved = settings.save(); saved.failed())
        tellOnce (settingsProblemTold, saved.getErrorMessage());

    logger.close();

    // Position 0 is the topmost, so walking from the last dismisses the first opened first.
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* component = modal.getModalComponent (i))
            component->exitModalState (0);

    application.stopMessageLoop();
}

void Controller::tellOnce (bool& told, const juce::String& text)
{
    // The exchange sets the flag and returns its old value: the first call gets false and goes on,
    // later ones get true and drop their text, even if it differs.
    if (std::exchange (told, true))
        return;

    notifications.showTextNotification (text, juce::MessageBoxIconType::WarningIcon, UserNotification::Timing::queued);
}

//==============================================================================
void Controller::QuitTimer::timerCallback()
{
    // An open message box or device task postpones the end by whole periods, and so
    // does a unit that is still being read, before it is listed or before the session
    // has read it: its change message then decides.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() != 0)
        return;

    if (controller.interfaces.isReadingUnits() || ! controller.session.hasReadCurrentUnit())
        return;

    controller.application.stopMessageLoop();
}

//==============================================================================
bool canBeRead (const TyxXUInterface& unit)
{
    if (unit.isInDFUMode())
        return false;

    // A unit whose control interface cannot be reached is listed, but there is nothing
    // to read or show of it: the status window says why.
    const auto& device = unit.deviceInfo->device;
    return device == nullptr || device->getAccessProblem() == UsbDevice::AccessProblem::none;
}

bool isInterfaceConnected (Controller& controller)
{
    auto unit = controller.interfaces.getCurrentDevice();
    return unit != nullptr && canBeRead (*unit);
}

namespace
{
bool currentUnitServes (Controller& controller, TyxXUInterface::ServedModule kind)
{
    auto unit = controller.interfaces.getCurrentDevice();
    return unit != nullptr && unit->getServedSlot (kind) >= 0;
}
} // namespace

bool hasTModule (Controller& controller)
{
    return currentUnitServes (controller, TyxXUInterface::ServedModule::tdm);
}

bool hasComboModule (Controller& controller)
{
    return currentUnitServes (controller, TyxXUInterface::ServedModule::combo);
}
