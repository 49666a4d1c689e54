// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BenchmarkRun.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

namespace
{
std::atomic<bool> shortRun { false };
} // namespace

// The vector is taken by value, so sorting leaves the caller's samples in their order. For 4, 1,
// 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
double BenchmarkRun::median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool BenchmarkRun::isShort() noexcept { return shortRun.load(); }
void BenchmarkRun::setShort (bool shouldBeShort) noexcept { shortRun = shouldBeShort; }

// The short mode only ever lowers the count: 15 rounds become 3, while 2 stay 2.
int BenchmarkRun::getRounds (int fullRounds) noexcept
{
    return isShort() ? juce::jmin (3, fullRounds) : fullRounds;
}

double BenchmarkRun::getProcessCpuMicroseconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) / 1.0e3;
}

void BenchmarkRun::measurePaired (benchmark::State& state, const std::function<void()>& figure,
                                  const std::function<void()>& floor, int callsPerRound, int rounds,
                                  const char* unitName, const std::function<void()>& idle)
{
    std::vector<double> figures, floors, idles, ratios;

    // Gives the mean CPU time of one call over a round, so callsPerRound must not be 0. An empty
    // function costs 0, which is how a missing idle call takes nothing off.
    const auto timeCalls = [callsPerRound] (const std::function<void()>& fn)
    {
        if (! fn)
            return 0.0;

        const auto start = getProcessCpuMicroseconds();

        for (int i = 0; i < callsPerRound; ++i)
            fn();

        return (getProcessCpuMicroseconds() - start) / callsPerRound;
    };

    // Each further iteration of the state adds its rounds to the same vectors, and the medians are
    // taken over them all.
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            // Which goes first alternates, so neither always finds the caches warm.
            double a, b;

            if (round % 2 == 0)
            {
                a = timeCalls (figure);
                b = timeCalls (floor);
            }
            else
            {
                b = timeCalls (floor);
                a = timeCalls (figure);
            }

            const auto c = timeCalls (idle);
            // Noise can make the idle time exceed a measured one; the clamp keeps such a round at
            // 0 instead of negative.
            a = juce::jmax (0.0, a - c);
            b = juce::jmax (0.0, b - c);

            figures.push_back (a);
            floors.push_back (b);
            idles.push_back (c);
            // With 30 for the figure, 12 for the floor and 2 idle, the round gives 28 / 10 = 2.8.
            // A floor of 0 counts as a ratio of 0, which avoids the division but still enters the
            // median.
            ratios.push_back (b > 0.0 ? a / b : 0.0);
        }
    }

    if (idle)
        state.counters[juce::String ("idle_" + juce::String (unitName)).toStdString()] = median (idles);

    // The ratio is the median of the rounds' own ratios, so it need not equal the reported figure
    // divided by the reported floor.
    report (state, median (figures), median (floors), median (ratios), unitName);
}

void BenchmarkRun::report (benchmark::State& state, double figure, double floor, double ratio, const char* unitName)
{
    state.counters[juce::String ("figure_" + juce::String (unitName)).toStdString()] = figure;
    state.counters[juce::String ("floor_" + juce::String (unitName)).toStdString()] = floor;
    state.counters["ratio"] = ratio;

    const auto label = juce::String (figure, 2) + " " + unitName + " against a floor of " + juce::String (floor, 2) + " " + unitName + ": ratio " + juce::String (ratio, 2);
    state.SetLabel (label.toStdString());
}
