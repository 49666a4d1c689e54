// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/RecordingWorker.h"

#include "device/models/TDMConfiguration.h"
#include "ids/Ids.h"
#include "simulator/SimulatedBus.h"
#include "simulator/SimulatedTDMModule.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace vorn::test
{
/** Counts the calls of the register listeners and remembers the cached words each call saw. */
struct CountingRegisterListener : TDMConfiguration::RegisterListener
{
    void tdmRegistersChanged() override
    {
        ++calls;

        if (onCall)
            onCall();
    }

    int calls = 0;
    std::function<void()> onCall;
};

/** A model over a unit list with a simulated bus, its tasks on headless workers and
    shortened pauses. */
class TDMFixture : public ::testing::Test
{
protected:
    TDMFixture()
    {
        auto simulatedBus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        bus = simulatedBus.get();
        units = std::make_unique<TyxXUInterfaces> (std::move (simulatedBus));
        model = std::make_unique<TDMConfiguration> (*units, userMessage, pollThread);
        model->makeWorker = RecordingWorker::factory (workers);
        model->pacing = { 2, 2, 10, 400 };
        model->addRegisterListener (&listener);
    }

    ~TDMFixture() override
    {
        if (model != nullptr)
            model->removeRegisterListener (&listener);

        model.reset();
        pollThread.stop(); // before the list: a loader read holds its unit
        units.reset();
    }

    /** Plugs in a unit with a TDM module in slot 1 (the model's module number) and
        waits until it is current. */
    void plugTdmUnit (juce::uint8 code = 6)
    {
        unit = new SimulatedUnit();
        unit->setModule (1, code);
        device = bus->plug (unit);
        ASSERT_TRUE (pumpUntil ([this]
                                { return units->getCurrentDevice() != nullptr; }));
        device->clearRecords();
    }

    juce::ValueTree control() const { return model->tdmTree.getChildWithName (ids().ControlRegister); }
    juce::ValueTree fsync() const { return model->tdmTree.getChildWithName (ids().FsyncFormatRegister); }

    /** The module-register transfers of the unit so far, as (address, is a read). */
    std::vector<std::pair<int, bool>> registerTransfers() const
    {
        std::vector<std::pair<int, bool>> out;

        for (auto& r : device->getRecords())
            if (r.setup.getEntity() == SimulatedUnit::moduleEntity && (r.setup.getSelector() & 0x7f) == 0x03)
                out.emplace_back (r.setup.getChannel(), r.setup.isDeviceToHost());

        return out;
    }

    int countTransfers (int address, bool read) const
    {
        int n = 0;

        for (auto& t : registerTransfers())
            n += t.first == address && t.second == read ? 1 : 0;

        return n;
    }

    /** Starts a read and waits for its callback; returns the result. */
    juce::Result readAndWait (TDMConfiguration::RegisterReadCommand command, int timeoutMs = 5000)
    {
        int calls = 0;
        auto result = juce::Result::fail ("no callback");
        model->readRegisters (command, nullptr, [&] (juce::Result r)
                              { ++calls; result = r; });
        EXPECT_TRUE (pumpUntil ([&]
                                { return calls > 0; },
                                timeoutMs));
        pumpFor (20); // a second callback would show here
        EXPECT_EQ (calls, 1);
        return result;
    }

    juce::Result writeAndWait (int timeoutMs = 5000)
    {
        int calls = 0;
        auto result = juce::Result::fail ("no callback");
        model->writeRegisters (nullptr, [&] (juce::Result r)
                               { ++calls; result = r; });
        EXPECT_TRUE (pumpUntil ([&]
                                { return calls > 0; },
                                timeoutMs));
        pumpFor (20);
        EXPECT_EQ (calls, 1);
        return result;
    }

    SimulatedBus* bus = nullptr;
    std::unique_ptr<TyxXUInterfaces> units;
    juce::Value userMessage;
    PollThread pollThread; // started by a test that needs the loader reads off the message thread
    RecordingWorker::Record workers;
    std::unique_ptr<TDMConfiguration> model;
    CountingRegisterListener listener;
    SimulatedUnit::Ptr unit;
    SimulatedUsbDevice::Ptr device;
};
} // namespace vorn::test
