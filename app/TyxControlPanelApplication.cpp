#include "app/TyxControlPanelApplication.h"

#include "app/Controller.h"
#include "app/Ids.h"
#include "app/ProjectInfo.h"
#include "app/Session.h"
#include "app/platform/DBusBroadcast.h"
#include "app/platform/InstanceLock.h"
#include "app/platform/QuitSignalWatcher.h"

#include <iostream>

TyxControlPanelApplication::TyxControlPanelApplication()
    : TyxControlPanelApplication (Environment())
{
}

TyxControlPanelApplication::TyxControlPanelApplication (Environment env)
    : environment (std::move (env))
{
}

TyxControlPanelApplication::~TyxControlPanelApplication()
{
    statusWindow = nullptr;
    mainWindow = nullptr;
    controller = nullptr;
}

//==============================================================================
const juce::String TyxControlPanelApplication::getApplicationName()
{
    return ProjectInfo::projectName;
}

const juce::String TyxControlPanelApplication::getApplicationVersion()
{
    return ProjectInfo::versionString;
}

bool TyxControlPanelApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void TyxControlPanelApplication::initialise (const juce::String& commandLine)
{
    broadcast = std::make_unique<DBusBroadcast>();
    juce::MessageManager::getInstance()->registerBroadcastListener (this);

    if (endIfAnotherInstanceRuns (commandLine))
        return;

    quitSignals = std::make_unique<QuitSignalWatcher> ([this]
                                                       { stopMessageLoop(); });

    if (environment.canStart != nullptr && ! environment.canStart())
    {
        setApplicationReturnValue (1);
        stopMessageLoop();
        return;
    }

    controller = std::make_unique<Controller> (*this);

    auto& session = controller->session;
    session.readFromHardware();

    // Listening before the announcement: a change message sent while a broadcaster has
    // no listener is dropped, and the Controller must react once after every start (a
    // start without a unit may arm the quit timer). It is delivered later, on the loop.
    session.changeBroadcaster.addChangeListener (controller.get());
    session.changeBroadcaster.sendChangeMessage();

    showMainWindow();
    updateStatusWindow();
}

bool TyxControlPanelApplication::endIfAnotherInstanceRuns (const juce::String& commandLine)
{
    auto endNow = [this]
    {
        setApplicationReturnValue (0);
        stopMessageLoop();
        return true;
    };

    if (broadcast->claimName (busName) == DBusBroadcast::NameClaim::ownedByAnother)
    {
        broadcast->send (getApplicationName() + "/" + commandLine);
        return endNow();
    }

    // The bus cannot tell when there is none, or when the first instance runs without
    // one: the lock still can, though the first instance cannot be told to show itself.
    instanceLock = std::make_unique<InstanceLock> (InstanceLock::getDefaultFile (ApplicationSettings::getDefaultFile().getParentDirectory()));

    if (instanceLock->getState() == InstanceLock::State::heldByAnother)
    {
        std::cout << alreadyRunningLine << std::endl;
        return endNow();
    }

    if (instanceLock->getState() == InstanceLock::State::unavailable)
        juce::Logger::writeToLog ("Running without the single-instance lock: " + instanceLock->getError());

    return false;
}

void TyxControlPanelApplication::shutdown()
{
    statusWindow = nullptr;
    mainWindow = nullptr;

    if (controller != nullptr)
        controller->session.changeBroadcaster.removeChangeListener (controller.get());

    controller = nullptr;

    juce::MessageManager::getInstance()->deregisterBroadcastListener (this);
    quitSignals = nullptr;
    broadcast = nullptr;
    instanceLock = nullptr;
}

void TyxControlPanelApplication::anotherInstanceStarted (const juce::String&)
{
    juce::Logger::writeToLog ("Another instance was started");
    bringWindowBack();
}

void TyxControlPanelApplication::systemRequestedQuit()
{
    // The Exit command: the save offer of a changed session file, then the orderly stop.
    if (controller != nullptr)
        controller->commander.exit();
    else
        stopMessageLoop();
}

void TyxControlPanelApplication::actionListenerCallback (const juce::String& message)
{
    const auto handOff = getApplicationName() + "/";

    if (message.startsWith (handOff))
        anotherInstanceStarted (message.substring (handOff.length()));

    if (isQuitRequest (message))
        stopMessageLoop();
}

//==============================================================================
bool TyxControlPanelApplication::isQuitRequest (const juce::String& text)
{
    if (! text.contains (ProjectInfo::projectName))
        return false;

    return text.containsIgnoreCase ("exit") || text.containsIgnoreCase ("quit") || text.contains ("shutdown");
}

void TyxControlPanelApplication::showMainWindow()
{
    // A hidden window stays hidden: session changes must not undo "Hide main window".
    if (mainWindow != nullptr)
        return;

    if (controller == nullptr)
        return;

    if (! isInterfaceConnected (*controller))
        return;

    if (environment.createMainWindow == nullptr)
        return;

    auto window = environment.createMainWindow (*controller);

    if (window == nullptr)
        return;

    const auto state = controller->settings.tree.getProperty (ids().MainWindowState).toString();

    if (state.isEmpty() || ! window->restoreWindowStateFromString (state))
    {
        // The menus live in the window here, not above it: the pages keep their height
        // below them.
        const auto titleBar = window->isUsingNativeTitleBar() ? 0 : window->getTitleBarHeight();
        const auto* menuBar = window->getMenuBarComponent();
        const auto menuBarHeight = menuBar != nullptr ? menuBar->getHeight() : 0;
        window->centreWithSize (defaultWindowWidth, defaultWindowHeight + titleBar + menuBarHeight);
    }

    // The main window brings its own constrainer; the plain default one serves otherwise.
    if (auto* constrainer = window->getConstrainer())
    {
        constrainer->setMinimumWidth (minimumWindowWidth);
        window->setConstrainer (constrainer);
    }
    else
    {
        window->setResizeLimits (minimumWindowWidth, 0, 0x3fffffff, 0x3fffffff);
    }

    mainWindow = std::move (window);
    updateStatusWindow();

    // Every listener of the session, the new window among them, reacts before going on.
    controller->session.changeBroadcaster.sendSynchronousChangeMessage();

    // At most one update offer for each window created.
    controller->firmware.checkFirmwareUpdate();
}

void TyxControlPanelApplication::bringWindowBack()
{
    if (controller == nullptr)
        return;

    // Hiding the application hides its window here: showing it again means making
    // the window visible and bringing it to the front.
    if (mainWindow != nullptr)
    {
        if (! mainWindow->isVisible())
        {
            mainWindow->setVisible (true);
            mainWindow->toFront (true);
            controller->notifications.showNext();
        }

        return;
    }

    showMainWindow();

    if (mainWindow == nullptr)
    {
        updateStatusWindow();

        if (statusWindow != nullptr && ! statusWindow->isVisible())
        {
            statusWindow->setVisible (true);
            statusWindow->toFront (true);
        }
    }
}

juce::DocumentWindow* TyxControlPanelApplication::getVisibleMainWindow() const noexcept
{
    return mainWindow != nullptr && mainWindow->isVisible() ? mainWindow.get() : nullptr;
}

void TyxControlPanelApplication::deleteMainWindow()
{
    mainWindow = nullptr;
    updateStatusWindow();
}

void TyxControlPanelApplication::updateStatusWindow()
{
    if (mainWindow != nullptr)
    {
        statusWindow = nullptr;
        return;
    }

    if (statusWindow == nullptr && controller != nullptr && environment.createStatusWindow != nullptr)
        statusWindow = environment.createStatusWindow (*controller);
}

void TyxControlPanelApplication::stopMessageLoop()
{
    if (environment.stopMessageLoop != nullptr)
        environment.stopMessageLoop();
}
