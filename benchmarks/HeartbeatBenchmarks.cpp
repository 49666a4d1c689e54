// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Heartbeat.h"
#include "app/ScopedHeartbeatListener.h"
#include "benchmarks/AllocationCounter.h"

#include <benchmark/benchmark.h>

namespace
{
/** Acts on every other beat, as an interval-gated poll does. */
struct AlternatingListener : public ScopedHeartbeatListener
{
    using ScopedHeartbeatListener::ScopedHeartbeatListener;

    bool heartbeat (const juce::RelativeTime& sinceLastAction) override
    {
        benchmark::DoNotOptimize (sinceLastAction);
        // The first call makes calls 1 and returns false, the second makes it 2 and returns true,
        // and so on.
        return (++calls & 1) == 0;
    }

    int calls = 0;
};

// One beat with state.range (0) listeners; the beat must allocate nothing.
void heartbeatBeat (benchmark::State& state)
{
    Heartbeat heartbeat;
    // Declared after the heartbeat, so the listeners are destroyed while the heartbeat they were
    // given still exists.
    juce::OwnedArray<AlternatingListener> listeners;

    for (int i = 0; i < state.range (0); ++i)
        listeners.add (new AlternatingListener (heartbeat));

    // Read after the listeners are built, so their own allocations stay out of the result.
    const auto before = AllocationCounter::getThreadCount();

    for (auto _ : state)
        heartbeat.timerCallback();

    const auto allocations = AllocationCounter::getThreadCount() - before;
    // Dividing as doubles keeps rare allocations visible: 5 over 1000 beats show as 0.005, not 0.
    state.counters["allocs/beat"] = benchmark::Counter (static_cast<double> (allocations) / static_cast<double> (state.iterations()));
    state.counters["listeners"] = static_cast<double> (state.range (0));
}
} // namespace

BENCHMARK (heartbeatBeat)->Arg (1)->Arg (10)->Arg (100);
