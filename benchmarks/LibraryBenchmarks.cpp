// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BenchmarkRun.h"
#include "benchmarks/ProgramWindow.h"
#include "device/ControlSelectors.h"
#include "device/TyxXUInterface.h"
#include "simulator/SimulatedBus.h"

#include <VornTyxInterface.h>

namespace
{
/** The library on the simulated default unit (its microphone data sheet on input 0),
    and beside it a bus of our own on the same unit file, for the bare transfers. */
struct LibrarySetup
{
    LibrarySetup()
    {
        folder.getFile().createDirectory();
        units = ProgramWindow::makeUnitFolder (folder.getFile());

        ::setenv (UsbBus::simulatorVariable, units.getFullPathName().toRawUTF8(), 1);
        TYX_initialize();
        ::unsetenv (UsbBus::simulatorVariable);

        bus = std::make_unique<SimulatedBus> (UsbBus::Delivery::polled, units);
        bus->setRecordingTransfers (false);
        device = bus->getDeviceForFile ("default.xml");
    }

    ~LibrarySetup()
    {
        TYX_shutdown();
        device = nullptr;
        bus = nullptr;
        folder.getFile().deleteRecursively();
    }

    /** The one request behind a call, straight to the simulated device. */
    void transfer (juce::uint8 selector, juce::uint8* data, juce::uint16 length) const
    {
        device->controlTransfer (0xa1, 0x01, static_cast<juce::uint16> (selector << 8), TyxXUInterface::controlUnitId << 8, data, length);
    }

    juce::TemporaryFile folder;
    juce::File units;
    std::unique_ptr<SimulatedBus> bus;
    SimulatedUsbDevice::Ptr device;
};

// TYX_getInputGain of input 0 against its one transfer.
void libraryGetInputGain (benchmark::State& state)
{
    LibrarySetup setup;

    if (setup.device == nullptr || TYX_isTYXConnected() != 1)
    {
        state.SkipWithError ("no simulated unit");
        return;
    }

    int gain = 0;
    juce::uint8 reply = 0;
    BenchmarkRun::measurePaired (
        state, [&]
        { benchmark::DoNotOptimize (TYX_getInputGain (0, &gain)); },
        [&]
        { setup.transfer (ControlSelector::micGain, &reply, 1); },
        BenchmarkRun::isShort() ? 200 : 5000, BenchmarkRun::getRounds (15));
}

// TYX_getTEDSProperties of input 0 (its data sheet as JSON text) against its one
// transfer of the 128-byte data sheet.
void libraryGetTEDSProperties (benchmark::State& state)
{
    LibrarySetup setup;

    if (setup.device == nullptr || TYX_isTYXConnected() != 1)
    {
        state.SkipWithError ("no simulated unit");
        return;
    }

    char text[8192];
    size_t required = 0;
    juce::uint8 sheet[128];

    if (TYX_getTEDSProperties (0, text, sizeof (text), &required) != 0)
    {
        state.SkipWithError ("input 0 has no data sheet");
        return;
    }

    BenchmarkRun::measurePaired (
        state, [&]
        { benchmark::DoNotOptimize (TYX_getTEDSProperties (0, text, sizeof (text), &required)); },
        [&]
        { setup.transfer (ControlSelector::teds, sheet, sizeof (sheet)); },
        BenchmarkRun::isShort() ? 50 : 1000, BenchmarkRun::getRounds (15));
}
} // namespace

BENCHMARK (libraryGetInputGain)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (libraryGetTEDSProperties)->Iterations (1)->Unit (benchmark::kMillisecond);
