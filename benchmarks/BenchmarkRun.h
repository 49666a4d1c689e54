// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

/**
    What the benchmarks share: the short mode that CI runs (each benchmark once, with
    few rounds), and paired figures: a figure and its floor, the least the same work
    can cost, timed in alternating rounds of one run so that both see the same machine,
    and reported side by side with their ratio, each as the median of the rounds with
    the smallest and the largest.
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

    /** The CPU time of every thread of a process, in microseconds (the scheduler's
        count, finer than the clock ticks of its statistics); -1 when it is gone. */
    static double getCpuMicroseconds (int pid);

    /** The X server of $DISPLAY (an Xvfb or Xorg with that display on its command
        line), or -1 when it is not found. */
    static int findDisplayServer();

    /** What a round is timed by. */
    enum class Clock
    {
        process,          // this process's CPU time
        processAndDisplay // and the X server's, where drawing is part of the cost
    };

    /** Times calls of the figure and of the floor in alternating rounds of
        callsPerRound each, and reports the medians per call and the median of the
        rounds' ratios. */
    static void measurePaired (benchmark::State& state, const std::function<void()>& figure,
                               const std::function<void()>& floor, int callsPerRound, int rounds,
                               const char* unitName = "us", Clock clock = Clock::process);

    /** The median of the values (the mean of the middle two for an even count), 0
        for none. */
    static double median (std::vector<double> values);

    /** Reports figures beside their floors, one of each per round or pair, as
        counters (the medians, and the ratio's smallest and largest) and as the row's
        label, whose text it returns; prefix names the counters of a second pair in
        the same row. */
    static std::string report (benchmark::State& state, const std::vector<double>& figures, const std::vector<double>& floors,
                               const std::vector<double>& ratios, const char* unitName, const char* prefix = "");
};
