// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/StatusWindow.h"

#include "app/Controller.h"
#include "app/ProjectInfo.h"
#include "ui/look/Skin.h"

// Puts the controller's reason for the missing main window into one label, and rewrites it
// whenever the session broadcasts a change. The constructor borrows the menu model, key mappings
// and broadcaster from the controller. The destructor detaches from them, so the controller must
// outlive this window.
StatusWindow::StatusWindow (Controller& controllerToUse)
    : juce::DocumentWindow (ProjectInfo::projectName, juce::Colour (0xff000000),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
    , controller (controllerToUse)
{
    setUsingNativeTitleBar (true);

    // The menu is the reason this window exists.
    setMenuBar (controller.commander.mainMenu.get());
    addKeyListener (controller.commander.commandManager.getKeyMappings());

    text.setJustificationType (juce::Justification::centred);
    text.setMinimumHorizontalScale (1.0f);
    text.setBorderSize ({ 8, 16, 8, 16 });
    text.setSize (width, height);
    // The window takes its size from the label, so setSize comes first; the label is a member and
    // must not be deleted here.
    setContentNonOwned (&text, true);
    setResizable (false, false);
    setApplicationIcon (*this);

    // Fills in the first text, as a listener hears only later changes.
    changeListenerCallback (nullptr);
    controller.session.changeBroadcaster.addChangeListener (this);

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

StatusWindow::~StatusWindow()
{
    controller.session.changeBroadcaster.removeChangeListener (this);
    removeKeyListener (controller.commander.commandManager.getKeyMappings());
    setMenuBar (nullptr);
    // Members die before the base class, so the label is detached first.
    clearContentComponent();
}

void StatusWindow::closeButtonPressed()
{
    setVisible (false);
}

void StatusWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    text.setText (controller.describeWhyNoMainWindow(), juce::dontSendNotification);
}
