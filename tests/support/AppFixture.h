// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controller.h"
#include "app/TyxControlPanelApplication.h"
#include "app/session/SessionDocument.h"
#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "simulator/SimulatedBus.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedUnits.h"

#include <gtest/gtest.h>

namespace juce
{
// Lets failed expectations show the texts rather than bytes.
inline void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "{ " << texts.joinIntoString (", ") << " }";
}
} // namespace juce

namespace vorn::test
{
/** Stands in for the main window of the user interface; visible, as the real one. */
struct StandInWindow : public juce::DocumentWindow
{
    StandInWindow()
        : juce::DocumentWindow ("Stand-in", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** An application with its Controller on a simulated bus and a settings file of its
    own; the message loop is never really stopped, only counted. */
struct AppFixture : public ::testing::Test
{
    /** With pollOnThread, the polls, the session's reads and the arrivals' module reads
        run on the poll thread, as in the program. */
    explicit AppFixture (bool pollOnThread = false)
    {
        TyxControlPanelApplication::Environment environment;
        environment.pollOnThread = pollOnThread;
        environment.createMainWindow = [this] (Controller&) -> std::unique_ptr<juce::DocumentWindow>
        {
            ++windowsMade;
            return std::make_unique<StandInWindow>();
        };
        environment.createStatusWindow = [this] (Controller&) -> std::unique_ptr<juce::DocumentWindow>
        {
            ++statusWindowsMade;
            return std::make_unique<StandInWindow>();
        };
        environment.stopMessageLoop = [this]
        { ++loopStops; };
        application = std::make_unique<TyxControlPanelApplication> (std::move (environment));
    }

    ~AppFixture() override
    {
        application->statusWindow = nullptr;
        application->mainWindow = nullptr;
        application->controller = nullptr;
        application = nullptr;
    }

    /** Builds the Controller; units plugged in before are found during construction. */
    Controller& startController()
    {
        auto ownBus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        bus = ownBus.get();

        for (auto& unit : unitsToPlug)
            devices.add (bus->plug (unit));

        application->controller = std::make_unique<Controller> (*application, std::move (ownBus), settingsFile.getFile());
        return *application->controller;
    }

    Controller& controller() { return *application->controller; }

    /** Drops the Controller and the units, for the next case of a table. */
    void restart()
    {
        application->controller = nullptr;
        unitsToPlug.clear();
        devices.clear();
    }

    /** The requests a device received, one text each: "get 82/3" is a get request of
        selector 0x82, channel 3 (entity 0xA1; others are named). */
    static juce::StringArray describeRequests (const SimulatedUsbDevice& device)
    {
        juce::StringArray texts;

        for (auto& record : device.getRecords())
        {
            const auto& setup = record.setup;
            auto text = juce::String (setup.isDeviceToHost() ? "get " : "set ") + juce::String::toHexString (setup.getSelector()) + "/" + juce::String (setup.getChannel());

            if (setup.getEntity() != SimulatedUnit::controlEntity)
                text << " @" << juce::String::toHexString (setup.getEntity());

            texts.add (text);
        }

        return texts;
    }
    Session& session() { return controller().session; }

    juce::TemporaryFile settingsFile { ".xml" };
    std::unique_ptr<TyxControlPanelApplication> application;
    juce::Array<SimulatedUnit::Ptr> unitsToPlug;
    juce::Array<SimulatedUsbDevice::Ptr> devices;
    SimulatedBus* bus = nullptr;
    int windowsMade = 0;
    int statusWindowsMade = 0;
    int loopStops = 0;
};
} // namespace vorn::test
