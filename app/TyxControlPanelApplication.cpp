#include "app/TyxControlPanelApplication.h"

#include "app/Controller.h"
#include "app/Ids.h"
#include "app/ProjectInfo.h"
#include "app/Session.h"
#include "app/platform/DBusBroadcast.h"
#include "app/platform/QuitSignalWatcher.h"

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

    // Without a bus there is no way to find another instance: this one just runs.
    if (broadcast->claimName (busName) == DBusBroadcast::NameClaim::ownedByAnother)
    {
        broadcast->send (getApplicationName() + "/" + commandLine);
        setApplicationReturnValue (0);
        stopMessageLoop();
        return;
    }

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
}

void TyxControlPanelApplication::shutdown()
{
    mainWindow = nullptr;

    if (controller != nullptr)
        controller->session.changeBroadcaster.removeChangeListener (controller.get());

    controller = nullptr;

    juce::MessageManager::getInstance()->deregisterBroadcastListener (this);
    quitSignals = nullptr;
    broadcast = nullptr;
}

void TyxControlPanelApplication::anotherInstanceStarted (const juce::String&)
{
    juce::Logger::writeToLog ("Another instance was started");
    showMainWindow();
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
    // Hiding the application hides its window here: showing it again means making
    // the window visible and bringing it to the front.
    if (mainWindow != nullptr)
    {
        if (! mainWindow->isVisible())
        {
            mainWindow->setVisible (true);
            mainWindow->toFront (true);
        }

        return;
    }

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

    // Every listener of the session, the new window among them, reacts before going on.
    controller->session.changeBroadcaster.sendSynchronousChangeMessage();

    // At most one update offer for each window created.
    controller->firmware.checkFirmwareUpdate();
}

void TyxControlPanelApplication::deleteMainWindow()
{
    mainWindow = nullptr;
}

void TyxControlPanelApplication::stopMessageLoop()
{
    if (environment.stopMessageLoop != nullptr)
        environment.stopMessageLoop();
}
