// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TyxControlPanelApplication.h"

#include "app/Controller.h"
#include "app/ProjectInfo.h"
#include "app/platform/DBusBroadcast.h"
#include "app/platform/InstanceLock.h"
#include "app/platform/QuitSignalWatcher.h"
#include "app/platform/XEventQueueWatch.h"
#include "app/session/Session.h"
#include "ids/Ids.h"

#include <cstdlib>
#include <iostream>
#include <limits>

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
    xEventQueueWatch = std::make_unique<XEventQueueWatch>();

    if (environment.canStart != nullptr && ! environment.canStart())
    {
        setApplicationReturnValue (1);
        stopMessageLoop();
        return;
    }

    controller = std::make_unique<Controller> (*this);

    // Listening before the announcement: a change message sent while a broadcaster has
    // no listener is dropped, and the Controller must react once after every start (a
    // start without a unit may arm the quit timer). It is delivered later, on the loop.
    auto& session = controller->session;
    session.changeBroadcaster.addChangeListener (controller.get());
    session.readAndAnnounce ([this]
                             {
                                 showMainWindow();
                                 updateStatusWindow(); });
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

    // Something planted under the lock's name would let a second instance run: none
    // runs rather than one unchecked.
    if (instanceLock->getState() == InstanceLock::State::refused)
    {
        std::cerr << "Vorn Tyx Control Panel cannot use its single-instance lock: " << instanceLock->getError() << std::endl;
        setApplicationReturnValue (1);
        stopMessageLoop();
        return true;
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
    xEventQueueWatch = nullptr;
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

    // The window is built from what the session read: of this unit, and not yet.
    if (! isInterfaceConnected (*controller) || ! controller->session.hasReadCurrentUnit() || controller->session.document == nullptr)
        return;

    if (environment.createMainWindow == nullptr)
        return;

    auto window = environment.createMainWindow (*controller);

    if (window == nullptr)
        return;

    // The menus live in the window here, not above it: the pages keep their height
    // below them.
    const auto titleBar = window->isUsingNativeTitleBar() ? 0 : window->getTitleBarHeight();
    const auto* menuBar = window->getMenuBarComponent();
    const auto chrome = titleBar + (menuBar != nullptr ? menuBar->getHeight() : 0);
    const auto minimumHeight = minimumContentHeight + chrome;

    // The limits first: a restored state keeps to them too.
    if (auto* constrainer = window->getConstrainer())
    {
        constrainer->setMinimumSize (minimumWindowWidth, minimumHeight);
        window->setConstrainer (constrainer);
    }
    else
    {
        window->setResizeLimits (minimumWindowWidth, minimumHeight, 0x3fffffff, 0x3fffffff);
    }

    // A window far larger than the screens would need an image of its size to paint.
    const auto screens = juce::Desktop::getInstance().getDisplays().getRectangleList (true).getBounds();
    const auto state = boundWindowState (controller->settings.tree.getProperty (ids().MainWindowState).toString(), screens);

    // Full screen is the window manager's to give: that window goes on the desktop first.
    if (state.trimStart().startsWithIgnoreCase ("fs"))
        window->setVisible (true);

    if (state.isEmpty() || ! window->restoreWindowStateFromString (state))
        window->centreWithSize (defaultWindowWidth, defaultWindowHeight + chrome);

    // A state saved smaller than the pages need is not kept.
    if (window->getWidth() < minimumWindowWidth || window->getHeight() < minimumHeight)
        window->setSize (juce::jmax (window->getWidth(), minimumWindowWidth), juce::jmax (window->getHeight(), minimumHeight));

    mainWindow = std::move (window);
    updateStatusWindow();

    // Every listener of the session, the new window among them, reacts before going on.
    controller->session.changeBroadcaster.sendSynchronousChangeMessage();

    // On the desktop only now, its content built and laid out: while a window shows,
    // every bounds change of a component in it asks the X server whether it is minimised.
    if (mainWindow != nullptr && ! mainWindow->isVisible())
    {
        mainWindow->setVisible (true);
        controller->notifications.showNext();
    }

    // At most one update offer for each window created.
    controller->firmware.checkFirmwareUpdate();
    controller->boxKeeper.keepBoxesOnTop();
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
            controller->boxKeeper.keepBoxesOnTop();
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
            controller->boxKeeper.keepBoxesOnTop();
        }
    }
}

juce::DocumentWindow* TyxControlPanelApplication::getVisibleMainWindow() const noexcept
{
    return mainWindow != nullptr && mainWindow->isVisible() ? mainWindow.get() : nullptr;
}

juce::String TyxControlPanelApplication::boundWindowState (const juce::String& state, juce::Rectangle<int> screens)
{
    auto tokens = juce::StringArray::fromTokens (state, false);
    const auto fullScreen = tokens[0].startsWithIgnoreCase ("fs");

    if (fullScreen)
        tokens.remove (0);

    if (tokens.size() < 4 || screens.isEmpty())
        return state;

    // Wide enough for any text, so that nothing overflows while it is judged.
    juce::int64 v[4];

    for (int i = 0; i < 4; ++i)
    {
        if (! tokens[i].trimCharactersAtStart ("-").containsOnly ("0123456789"))
            return state;

        // Past any int: the framework would read it wrapped, so no state is restored.
        if (tokens[i].length() > 18)
            return {};

        v[i] = tokens[i].getLargeIntValue();
    }

    const auto x = v[0], y = v[1], w = v[2], h = v[3];

    // An empty size is the framework's to refuse.
    if (w <= 0 || h <= 0)
        return state;

    const auto reach = (juce::int64) std::numeric_limits<int>::max() / 4;
    const auto fits = w <= screens.getWidth() && h <= screens.getHeight() && std::abs (x) < reach && std::abs (y) < reach;

    if (fits)
        return state;

    const auto bounded = juce::Rectangle<int> ((int) juce::jlimit (-reach, reach, x), (int) juce::jlimit (-reach, reach, y),
                                               (int) juce::jmin ((juce::int64) screens.getWidth(), w),
                                               (int) juce::jmin ((juce::int64) screens.getHeight(), h))
                             .constrainedWithin (screens);

    return (fullScreen ? "fs " : "") + bounded.toString();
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
    {
        statusWindow = environment.createStatusWindow (*controller);
        controller->boxKeeper.keepBoxesOnTop();
    }
}

void TyxControlPanelApplication::stopMessageLoop()
{
    // A firmware job is never cut off: the quit follows its end.
    if (controller != nullptr && controller->firmware.deferQuitUntilJobEnds ([this]
                                                                             { stopMessageLoop(); }))
        return;

    // From here on nothing is sent to a unit, and a transfer in flight ends at once.
    if (controller != nullptr)
        controller->interfaces.leaveAll();

    if (environment.stopMessageLoop != nullptr)
        environment.stopMessageLoop();
}
