// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"
#include "app/TyxControlPanelApplication.h"
#include "benchmarks/AllocationCounter.h"
#include "benchmarks/BenchmarkRun.h"
#include "device/ControlSelectors.h"
#include "device/ModuleCodes.h"
#include "simulator/SimulatedBus.h"
#include "tests/support/SimulatedUnits.h"
#include "ui/channels/ChannelsTabComponent.h"

#include <benchmark/benchmark.h>

namespace
{
/** The application on a simulated bus with one unit, read, and a channels tab built
    for it, without a window. */
struct PollSetup
{
    /** With a unit file, the unit is backed by it, as the program's units are. */
    explicit PollSetup (juce::uint16 firmware, const juce::File& unitFile = {})
    {
        application = std::make_unique<TyxControlPanelApplication> (TyxControlPanelApplication::Environment {});

        // The largest unit: an M module and a T module, 20 channels each way.
        auto unit = vorn::test::makeUnit (ModuleType::mModule, ModuleType::tModule, firmware);

        if (unitFile != juce::File())
            unit->saveAs (unitFile);

        auto bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread);
        device = bus->plug (unit);

        application->controller = std::make_unique<Controller> (*application, std::move (bus), settingsFile.getFile());
        application->controller->session.readFromHardware();

        tab = std::make_unique<ChannelsTabComponent> (*application->controller);
        tab->setSize (1000, 800);
        tab->deviceChanged();
        device->clearRecords();
    }

    ~PollSetup()
    {
        tab = nullptr;
        application->controller = nullptr;
        application = nullptr;
    }

    juce::TemporaryFile settingsFile { ".xml" };
    std::unique_ptr<TyxControlPanelApplication> application;
    SimulatedUsbDevice::Ptr device;
    std::unique_ptr<ChannelsTabComponent> tab;
};

// One poll of the channels tab: four requests from firmware 0x4820 on, two before.
// With the strips hidden the poll hands no reading on, which leaves the cost of the
// requests alone.
void channelsMeterPoll (benchmark::State& state, juce::uint16 firmware, bool stripsShown)
{
    PollSetup setup (firmware);
    auto& content = setup.tab->content;

    for (auto* groups : { &content.outputGroups, &content.inputGroups })
        for (auto* group : *groups)
            for (auto* strip : group->getStrips())
                strip->setVisible (stripsShown);
    std::uint64_t allocations = 0;
    std::int64_t polls = 0, requests = 0;

    for (auto _ : state)
    {
        const auto before = AllocationCounter::getThreadCount();
        content.updateMeters();
        allocations += AllocationCounter::getThreadCount() - before;

        // The simulated device records every transfer; keep its list short.
        if (++polls % 1024 == 0)
        {
            state.PauseTiming();
            requests += setup.device->countRequests (-1);
            setup.device->clearRecords();
            state.ResumeTiming();
        }
    }

    requests += setup.device->countRequests (-1);

    // The simulated device's own share: the same transfer straight to the device,
    // which records it and answers it.
    juce::uint8 reply[4 * ChannelsTabContentComponent::maxReadings];
    constexpr int transfers = 1000;
    const auto beforeTransfers = AllocationCounter::getThreadCount();

    for (int i = 0; i < transfers; ++i)
        setup.device->controlTransfer (0xa1, 0x01, ControlSelector::outputPeakMeters << 8, TyxXUInterface::controlUnitId << 8, reply, 80);

    const auto simulatorAllocations = AllocationCounter::getThreadCount() - beforeTransfers;

    state.counters["simulator allocs/request"] = static_cast<double> (simulatorAllocations) / transfers;
    state.counters["allocs/poll"] = static_cast<double> (allocations) / static_cast<double> (polls);
    state.counters["requests/poll"] = static_cast<double> (requests) / static_cast<double> (polls);
}

// The poll against a unit backed by its unit file, as the program's simulated units
// are, against the same poll of a unit in memory.
void channelsMeterPollFileBacked (benchmark::State& state)
{
    juce::TemporaryFile unitFile (".xml");
    PollSetup fileBacked (0x4830, unitFile.getFile());
    PollSetup inMemory (0x4830);

    for (auto* setup : { &fileBacked, &inMemory })
        setup->device->setRecording (false);

    BenchmarkRun::measurePaired (
        state, [&]
        { fileBacked.tab->content.updateMeters(); },
        [&]
        { inMemory.tab->content.updateMeters(); },
        BenchmarkRun::isShort() ? 100 : 2000, BenchmarkRun::getRounds (15));

    unitFile.getFile().getSiblingFile ("." + unitFile.getFile().getFileName() + ".lock").deleteFile();
}
} // namespace

BENCHMARK (channelsMeterPollFileBacked)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (channelsMeterPoll, firmware_4830, 0x4830, true);
BENCHMARK_CAPTURE (channelsMeterPoll, firmware_4820, 0x4820, true);
BENCHMARK_CAPTURE (channelsMeterPoll, firmware_481f, 0x481f, true);
BENCHMARK_CAPTURE (channelsMeterPoll, firmware_4830_stripsHidden, 0x4830, false);
BENCHMARK_CAPTURE (channelsMeterPoll, firmware_481f_stripsHidden, 0x481f, false);
