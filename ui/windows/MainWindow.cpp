// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/MainWindow.h"

#include "app/Controller.h"
#include "app/TyxControlPanelApplication.h"
#include "app/session/SessionDocument.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"
#include "ui/windows/MainContentComponent.h"

MainWindow::MainWindow (Controller& controllerToUse)
    : juce::DocumentWindow ("Vorn Tyx", juce::Colour (0xff000000), juce::DocumentWindow::allButtons, false)
    , controller (controllerToUse)
{
    setUsingNativeTitleBar (true);

    // Without a global menu bar the window carries the menus and the key presses.
    setMenuBar (controller.commander.mainMenu.get());
    addKeyListener (controller.commander.commandManager.getKeyMappings());
    setContentOwned (new MainContentComponent (controller), true);
    setResizable (true, false);

    // The show-window step sets the minimum width on this constrainer, and puts the
    // window on the desktop once its content is built and laid out.
    setConstrainer (&constrainer);
    setApplicationIcon (*this);

    changeListenerCallback (nullptr);
    controller.session.changeBroadcaster.addChangeListener (this);
}

MainWindow::~MainWindow()
{
    controller.session.changeBroadcaster.removeChangeListener (this);

    if (auto* document = controller.session.document.get())
        document->removeChangeListener (this);

    controller.settings.tree.setProperty (ids().MainWindowState, getWindowStateAsString(), nullptr);
    removeKeyListener (controller.commander.commandManager.getKeyMappings());
    setMenuBar (nullptr);
    setConstrainer (nullptr);
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    // The "Hide main window" command: the save offer, then the window hides.
    controller.commander.commandManager.invokeDirectly (Commander::hideMainWindowCommand, false);
}

void MainWindow::setVisible (bool shouldBeVisible)
{
    if (shouldBeVisible && ! isOnDesktop())
        addToDesktop();

    juce::DocumentWindow::setVisible (shouldBeVisible);

    if (! shouldBeVisible && isOnDesktop())
        removeFromDesktop();
}

juce::String MainWindow::makeTitle (const juce::String& unitPart, const juce::String& documentTitle, bool changed)
{
    if (documentTitle.isEmpty())
        return unitPart;

    return documentTitle + (changed ? "*" : "") + " - " + unitPart;
}

void MainWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto unit = controller.interfaces.getCurrentDevice();
    auto* document = controller.session.document.get();

    // A unit that cannot be read has nothing to show: the status window says why. While
    // a firmware job runs its progress window stands on this one, through the unit's
    // restart in its firmware-upgrade mode.
    const auto readable = isInterfaceConnected (controller) || controller.isFirmwareJobRunning();

    if (unit == nullptr || document == nullptr || ! readable)
    {
        // Only the application's own window may go; this one is gone after the call.
        if (controller.application.getMainWindow() == this)
            controller.application.deleteMainWindow();

        return;
    }

    auto unitPart = unit->customName;

    if (unitPart.isEmpty())
        unitPart = "Vorn " + unit->getName();

    const auto title = makeTitle (unitPart, document->getDocumentTitle(), document->hasChangedSinceSaved());

    // A read of another unit makes a new document: follow it too.
    document->addChangeListener (this);
    setName (title);
}
