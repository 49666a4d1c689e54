// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

/**
    What the benchmarks share: the short mode that CI runs (each benchmark once, with
    few rounds), and paired figures: a figure and its floor, the least the same work
    can cost, timed in alternating rounds of one run so that both see the same machine,
    and reported side by side with their ratio.
*/
struct BenchmarkRun
{
    /** True when the run was started with --short. */
    static bool isShort() noexcept;
    static void setShort (bool shouldBeShort) noexcept;

    /** Rounds of a paired figure: few in the short mode. */
    static int getRounds (int fullRounds) noexcept;

    /** The process's CPU time (all threads) in microseconds. */
    static double getProcessCpuMicroseconds() noexcept;

    /** Times calls of the figure and of the floor in alternating rounds of
        callsPerRound each, in process CPU time (so waiting costs nothing), and reports
        the medians per call and the median of the rounds' ratios. With an idle call
        (what both pay anyway, such as running the message loop), its time is measured
        in the same rounds and taken off both before they are compared. */
    static void measurePaired (benchmark::State& state, const std::function<void()>& figure,
                               const std::function<void()>& floor, int callsPerRound, int rounds,
                               const char* unitName = "us", const std::function<void()>& idle = {});

    /** The median of the values (the mean of the middle two for an even count), 0
        for none. */
    static double median (std::vector<double> values);

    /** Reports a figure beside its floor, as counters and as the row's label. */
    static void report (benchmark::State& state, double figure, double floor, double ratio, const char* unitName);
};
