// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/TDMConfiguration.h"
#include "ids/Ids.h"
#include "simulator/SimulatedBus.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ProgressWindow.h"

#include <gtest/gtest.h>

using vorn::test::findProgressWindow;

namespace
{
/** The TDM model on a unit with the TDM module in slot 1, its transfers behind their
    real progress windows. */
struct TDMWindowFixture
{
    TDMWindowFixture()
    {
        auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        unit->setModule (1, 6);
        bus->plug (unit);
        list = std::make_unique<TyxXUInterfaces> (std::move (bus));
        vorn::test::pumpUntil ([this]
                               { return list->getCurrentDevice() != nullptr; });
        model = std::make_unique<TDMConfiguration> (*list, message, pollThread);
        model->findMainWindow = [this]
        { return &parent; };
        model->pacing = { 150, 150, 10, 3000 };
    }

    // The model was built on the list and so goes first; the unit and the message are declared
    // earlier and outlive both.
    ~TDMWindowFixture()
    {
        model = nullptr;
        list = nullptr;
    }

    juce::Component parent;
    juce::Value message;
    PollThread pollThread; // not started: the loader reads run inline
    SimulatedUnit::Ptr unit { new SimulatedUnit() };
    std::unique_ptr<TyxXUInterfaces> list;
    std::unique_ptr<TDMConfiguration> model;
};
} // namespace

TEST (TDMTaskWindow, TheSessionReadRunsBehindAModalProgressWindow)
{
    TDMWindowFixture f;
    f.unit->setModuleRegister (1, 0x01, 0x0207);
    juce::ValueTree modules (ids().Modules);
    // A leftover text, so that the empty message at the end shows it was cleared.
    f.message = "old";

    f.model->buildTreeFromHardware (modules);

    // Looked up without pumping first, so the window has to be open by the time
    // buildTreeFromHardware() returns.
    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Tyx-T module");
    EXPECT_TRUE (window->isCurrentlyModal());

    // The model starts from 256 bits per frame, so 64 shows that the register set above was really
    // read.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return f.model->getBitsPerFrame() == 64; },
                                        5000));
    EXPECT_TRUE (vorn::test::pumpUntil ([&]
                                        { return findProgressWindow() == nullptr; }));
    EXPECT_EQ (f.message.toString(), "");
    EXPECT_EQ (f.model->version, 0x228);
}

TEST (TDMTaskWindow, NoWindowShowsWhileTheLoaderIsBusy)
{
    TDMWindowFixture f;
    f.unit->setModuleRegister (1, 0xd0, 7); // not ready
    int calls = 0;

    f.model->readRegisters (TDMConfiguration::RegisterReadCommand::allRegisters, &f.parent, [&] (juce::Result)
                            { ++calls; });
    // With register 0xd0 at 7 the read neither opens a window nor reports back. Writing 5 below
    // lets the same call go on, without a second readRegisters().
    vorn::test::pumpFor (60);
    EXPECT_EQ (findProgressWindow(), nullptr);
    EXPECT_EQ (calls, 0);

    f.unit->setModuleRegister (1, 0xd0, 5);
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return findProgressWindow() != nullptr; }));
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return calls == 1; },
                                        5000));
}

TEST (TDMTaskWindow, CancelLetsTheWriteFinishAndReportsIt)
{
    TDMWindowFixture f;
    int calls = 0;
    // Starts as a failure, so that wasOk() at the end can only come from the callback.
    auto result = juce::Result::fail ("none");

    f.model->writeRegisters (&f.parent, [&] (juce::Result r)
                             { ++calls; result = r; });

    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    window->exitModalState (0); // what its cancel button does

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return calls > 0; },
                                        5000));
    // The wait above ends at the first call; pumping on gives a second one time to show up in the
    // count.
    vorn::test::pumpFor (50);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (result.wasOk());
    EXPECT_EQ (f.unit->getModuleRegister (1, 0x02), 0x2000);
    EXPECT_EQ (f.model->fsyncRegister, 0x2000);
    EXPECT_EQ (findProgressWindow(), nullptr);
}

TEST (TDMTaskWindow, ARetryAfterTheMainWindowWentCentresOnTheNextOne)
{
    TDMWindowFixture f;
    f.unit->setModuleRegister (1, 0x00, 0xffff); // firmware not loaded: the read is retried
    f.model->pacing = { 50, 50, 10, 1500 };

    // The main window deletes itself when its unit goes; a new one may follow.
    auto first = std::make_unique<juce::Component>();
    first->setBounds (100, 100, 400, 300);
    juce::Component second;
    second.setBounds (600, 400, 400, 300);
    juce::Component* mainWindow = first.get();
    // Captures the pointer by reference, so assigning mainWindow further down changes what later
    // tries are told.
    f.model->findMainWindow = [&mainWindow]
    { return mainWindow; };

    int calls = 0;
    auto result = juce::Result::fail ("none");
    f.model->readRegisters (TDMConfiguration::RegisterReadCommand::allRegisters, first.get(), [&] (juce::Result r)
                            { ++calls; result = r; });

    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getBounds().getCentre(), first->getBounds().getCentre());

    // Between two tries.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return findProgressWindow() == nullptr; }));
    // Deletes the component that readRegisters() was given as its parent while that call is still
    // under way. Nothing is pumped before mainWindow is reassigned, so no try is handed the
    // deleted one.
    first = nullptr;
    mainWindow = &second;

    {
        // A change of look and feel lays out every hidden window on the desktop again.
        juce::LookAndFeel_V4 other;
        // The default is put back before "other" leaves its scope, since a look and feel must not
        // be destroyed while it is in use.
        juce::LookAndFeel::setDefaultLookAndFeel (&other);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return findProgressWindow() != nullptr; }));
    // The centre has moved from (300, 250) to (800, 550), so a window that kept its first place
    // would fail here.
    EXPECT_EQ (findProgressWindow()->getBounds().getCentre(), second.getBounds().getCentre());

    // And once no main window is left, the tries go on centred on the screen.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return findProgressWindow() == nullptr; }));
    mainWindow = nullptr;
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return calls > 0; },
                                        5000));
    EXPECT_EQ (calls, 1);
    // Running out of tries does not count as a failure: the callback gets an ok result, and the
    // model keeps the 0xffff it read as the version.
    EXPECT_TRUE (result.wasOk());
    EXPECT_EQ (f.model->version, 0xffff);
}
