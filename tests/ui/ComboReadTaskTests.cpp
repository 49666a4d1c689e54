// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/ComboModuleConfiguration.h"
#include "simulator/SimulatedBus.h"
#include "simulator/SimulatedComboModule.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ProgressWindow.h"

#include <gtest/gtest.h>

using vorn::test::findProgressWindow;

namespace
{
/** The combination model on a unit with the module in slot 1, reading through its
    real progress window. */
struct ComboWindowFixture
{
    ComboWindowFixture()
    {
        // Delivery goes through the message thread, so a read makes progress only while a test
        // pumps messages.
        auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        unit->setModule (1, SimulatedComboModule::moduleCode);
        // A distinct value in register 0 lets the tests tell a finished read (0xb5) from registers
        // that were never filled (0xffff).
        unit->setModuleRegister (1, 0, 0xb5);
        bus->plug (unit);
        // The bus is moved away here, so the unit has to be set up and plugged in before this
        // line.
        list = std::make_unique<TyxXUInterfaces> (std::move (bus));
        model = std::make_unique<ComboModuleConfiguration> (*list, message);
        model->findMainWindow = [this]
        { return &parent; };
    }

    ~ComboWindowFixture()
    {
        // The model was built on *list, so it goes first.
        model = nullptr;
        list = nullptr;
    }

    juce::Component parent;
    juce::Value message;
    SimulatedUnit::Ptr unit { new SimulatedUnit() };
    std::unique_ptr<TyxXUInterfaces> list;
    std::unique_ptr<ComboModuleConfiguration> model;
};
} // namespace

TEST (ComboReadTask, ReadsBehindAModalProgressWindow)
{
    ComboWindowFixture f;
    f.model->pacing = { 300, 10 };
    juce::ValueTree modules ("Modules");

    f.model->buildTreeFromHardware (modules);

    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Tyx-C module");
    EXPECT_TRUE (window->isCurrentlyModal());

    // buildTreeFromHardware returns while the read is still running; pumping lets it finish, for
    // 10 s at most.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        10000));
    EXPECT_EQ (findProgressWindow(), nullptr);
    EXPECT_EQ (f.model->registers[0], 0xb5);
    EXPECT_EQ (f.message.toString(), "");
}

TEST (ComboReadTask, CancelKeepsWhatWasThere)
{
    ComboWindowFixture f;
    f.model->pacing = { 5000, 100 };
    juce::ValueTree modules ("Modules");
    // A ValueTree is a handle to shared data, so a plain copy would change along with the model's
    // tree and the comparison below would prove nothing.
    const auto before = f.model->comboTree.createCopy();
    // Starting from a non-empty text makes the last check show that the message was cleared, not
    // merely never written.
    f.message = "old";

    f.model->buildTreeFromHardware (modules);

    auto* window = findProgressWindow();
    ASSERT_NE (window, nullptr);
    window->exitModalState (0); // what its cancel button does

    // The read stops at its pause, well before the 5 s of it have passed.
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        { return ! f.model->isReading(); },
                                        3000));
    // Still 0xffff, not the unit's 0xb5: nothing read before the cancel has reached the model.
    EXPECT_EQ (f.model->registers[0], 0xffff);
    EXPECT_TRUE (f.model->comboTree.isEquivalentTo (before));
    EXPECT_EQ (f.message.toString(), "");
}
