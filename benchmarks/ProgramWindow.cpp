// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/ProgramWindow.h"

#include "app/Controller.h"
#include "tests/support/MessagePump.h"
#include "ui/look/CustomLookAndFeel.h"
#include "ui/windows/MainWindow.h"

// Runs the whole program inside a temporary folder, so that a benchmark can time one heartbeat and
// its repaints. The constructor lays down the unit file, makes the controller while the simulator
// variable is set, reads the unit and shows the window. beat() then calls the timer's callback
// directly and pumps messages. The destructor goes backwards: the window, which was built on a
// reference to the controller, then the controller, the application and last the folder.
ProgramWindow::ProgramWindow()
{
    folder.getFile().createDirectory();
    const auto units = makeUnitFolder (folder.getFile());

    application = std::make_unique<TyxControlPanelApplication> (makeEnvironment());

    ::setenv (UsbBus::simulatorVariable, units.getFullPathName().toRawUTF8(), 1);
    // The variable is set around this constructor alone, so nothing made later in the process
    // finds it.
    application->controller = std::make_unique<Controller> (*application, nullptr, folder.getFile().getChildFile ("settings.xml"));
    ::unsetenv (UsbBus::simulatorVariable);

    auto& controller = getController();
    controller.session.readFromHardware();
    application->showMainWindow();
    // Stopped ahead of the pump below, which could otherwise run beats of its own.
    controller.heartbeat.stopTimer();

    // The first paint, the glyph caches and the posted start-up messages.
    vorn::test::pumpFor (300);
}

ProgramWindow::~ProgramWindow()
{
    application->mainWindow = nullptr;
    application->controller = nullptr;
    application = nullptr;
    folder.getFile().deleteRecursively();
}

void ProgramWindow::beat()
{
    getController().heartbeat.timerCallback();
    vorn::test::pumpFor (settleMilliseconds);
}

TyxControlPanelApplication::Environment ProgramWindow::makeEnvironment()
{
    TyxControlPanelApplication::Environment environment;
    environment.createLookAndFeel = []
    { return std::make_unique<CustomLookAndFeel>(); };
    environment.createMainWindow = [] (Controller& controller) -> std::unique_ptr<juce::DocumentWindow>
    { return std::make_unique<MainWindow> (controller); };
    environment.stopMessageLoop = [] {};
    return environment;
}

juce::File ProgramWindow::makeUnitFolder (const juce::File& parent)
{
    const auto units = parent.getChildFile ("units");
    units.createDirectory();
    juce::File (VORN_SOURCE_DIR "/simulator/units/default.xml").copyFileTo (units.getChildFile ("default.xml"));
    return units;
}
