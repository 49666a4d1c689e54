#include "app/Controller.h"

#include "app/Ids.h"
#include "app/TyxControlPanelApplication.h"
#include "device/usb/UsbBus.h"

#include <utility>

namespace
{
std::unique_ptr<UsbBus> busOrDefault (std::unique_ptr<UsbBus> bus)
{
    if (bus != nullptr)
        return bus;

    return UsbBus::createDefault (UsbBus::Delivery::messageThread);
}

std::unique_ptr<juce::LookAndFeel> makeLookAndFeel (TyxControlPanelApplication& app)
{
    const auto& create = app.getEnvironment().createLookAndFeel;
    return create != nullptr ? create() : nullptr;
}
} // namespace

//==============================================================================
Controller::Controller (TyxControlPanelApplication& app, std::unique_ptr<UsbBus> bus, const juce::File& settingsFile)
    : application (app)
    , settings (settingsFile == juce::File() ? ApplicationSettings::getDefaultFile() : settingsFile)
    , logger (settings.tree)
    , interfaces (busOrDefault (std::move (bus)))
    , session (*this)
    , commander (*this)
    , firmware (*this)
    , lookAndFeel (makeLookAndFeel (app))
    , notifications ({ [this]
                       { return isFirmwareJobRunning(); },
                       [this]() -> juce::Component*
                       { return application.getMainWindow(); } })
    , quitTimer (*this)
{
    // The module models' progress windows sit over the main window when there is one.
    const auto findMainWindow = [this]() -> juce::Component*
    { return application.getMainWindow(); };
    session.tdmConfiguration.findMainWindow = findMainWindow;
    session.comboModuleConfiguration.findMainWindow = findMainWindow;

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
}

//==============================================================================
void Controller::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const bool showTrayIcon = settings.tree.getProperty (ids().ShowTrayIcon, false);
    const bool connected = isInterfaceConnected (*this);

    quitTimer.stopTimer();

    if (! showTrayIcon)
    {
        if (connected)
            application.showMainWindow();
        else if (! isFirmwareJobRunning())
            quitTimer.startTimer (QuitTimer::periodMs);
    }
    else if (connected && static_cast<bool> (settings.tree.getProperty (ids().ShowMainWindowOnDeviceArrival, false)))
    {
        application.showMainWindow();
    }

    notifications.showNext();
}

void Controller::quit()
{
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
    if (std::exchange (told, true))
        return;

    notifications.showTextNotification (text, juce::MessageBoxIconType::WarningIcon, UserNotification::Timing::queued);
}

//==============================================================================
void Controller::QuitTimer::timerCallback()
{
    // An open message box or device task postpones the end by whole periods.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        controller.application.stopMessageLoop();
}
