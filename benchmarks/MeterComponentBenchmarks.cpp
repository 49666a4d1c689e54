// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/AllocationCounter.h"
#include "ui/channels/MeterComponent.h"

#include <benchmark/benchmark.h>

namespace
{
/** A strip's meter for each unit: microphone inputs for the voltage units, a speaker
    current monitor for the current units. */
struct MeterCase
{
    MeterUnit unit;
    float fullScale, maximum;
    int channelType;
};

const MeterCase meterCases[] = {
    { MeterUnit::volts, 8.75f, 8.75f, 0 },
    { MeterUnit::dBV, 8.75f, 8.75f, 0 },
    { MeterUnit::dBu, 8.75f, 8.75f, 0 },
    { MeterUnit::milliamps, 8.75f, 2.0f, 3 },
    { MeterUnit::dBA, 8.75f, 2.0f, 3 },
    { MeterUnit::percent, 8.75f, 8.75f, 0 },
    { MeterUnit::dBFS, 8.75f, 8.75f, 0 },
};

// One reading of a meter without a window, in peak (range 1 = 1) or RMS metering.
void meterSetValue (benchmark::State& state)
{
    const auto& c = meterCases[state.range (0)];
    juce::Label readout;
    MeterComponent meter (&readout, c.fullScale, c.maximum, c.channelType, c.unit);
    meter.setSize (336, 20);
    meter.setPeakMode (state.range (1) != 0);
    meter.lookAndFeelChanged();

    // Readings that walk the scale, so the readout's text changes on every call.
    juce::int32 peak = 1 << 20;
    juce::int64 meanSquare = juce::int64 (1) << 50;
    const auto before = AllocationCounter::getThreadCount();

    for (auto _ : state)
    {
        meter.setValue (peak, meanSquare);
        peak = peak < (1 << 30) ? peak + peak / 7 : 1 << 20;
        meanSquare = meanSquare < (juce::int64 (1) << 62) ? meanSquare + meanSquare / 7 : juce::int64 (1) << 50;
    }

    const auto allocations = AllocationCounter::getThreadCount() - before;
    state.counters["allocs/call"] = static_cast<double> (allocations) / static_cast<double> (state.iterations());
    state.SetLabel ((getUnitName (c.unit) + (state.range (1) != 0 ? " peak" : " rms")).toRawUTF8());
}

void meterArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "unit", "peak" });

    for (int i = 0; i < static_cast<int> (std::size (meterCases)); ++i)
        for (int peak : { 1, 0 })
            b->Args ({ i, peak });
}
} // namespace

BENCHMARK (meterSetValue)->Apply (meterArguments);
