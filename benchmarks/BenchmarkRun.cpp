// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BenchmarkRun.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Times a piece of work against its floor and turns the rounds into medians, ratios and a label on
// the benchmark's row. measurePaired reads a CPU clock around each batch of calls, collects one
// figure, floor and ratio per round and hands them to report. The clock is this process's own CPU
// time, to which the X server's is added on request; that server is found by searching /proc for
// the display's number. The short-run flag is the one state kept between calls, and it reaches the
// timing only through the round count a caller takes from getRounds.
std::atomic<bool> shortRun { false };

// The files of /proc report no size, so they are read to their end.
std::string readProcFile (const juce::File& file)
{
    // A file that cannot be opened, such as that of a process that has just ended, reads as an
    // empty string.
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}
} // namespace

// Takes a copy because sorting reorders it, while the callers' lists stay paired by round. {4, 1,
// 3, 2} gives 2.5.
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

int BenchmarkRun::getRounds (int fullRounds) noexcept
{
    // The smaller of the two, so short mode never adds rounds: 20 becomes 3, 2 stays 2.
    return isShort() ? juce::jmin (3, fullRounds) : fullRounds;
}

double BenchmarkRun::getProcessCpuMicroseconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) / 1.0e3;
}

double BenchmarkRun::getCpuMicroseconds (int pid)
{
    // The first field of each thread's schedstat is its time on a CPU in nanoseconds.
    const auto tasks = juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false);

    // A process that is gone has no task folder; -1 keeps that apart from one that has used no
    // time.
    if (tasks.isEmpty())
        return -1.0;

    // A thread that ends between the listing and the read yields empty text and adds 0.
    double total = 0.0;

    for (const auto& task : tasks)
        total += juce::String (readProcFile (task.getChildFile ("schedstat"))).upToFirstOccurrenceOf (" ", false, false).getDoubleValue() / 1.0e3;

    return total;
}

int BenchmarkRun::findDisplayServer()
{
    // Drops the screen number, as the server's command line names the display alone: ":99.0"
    // becomes ":99". An unset variable gives an empty string, which the next test turns away.
    const auto display = juce::String (std::getenv ("DISPLAY")).upToFirstOccurrenceOf (".", false, false);

    // A name with a host in front, such as "localhost:10", has no server to look for in this
    // machine's /proc.
    if (! display.startsWithChar (':'))
        return -1;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // The arguments, each ended by a zero.
        juce::StringArray arguments;
        const auto raw = readProcFile (entry.getChildFile ("cmdline"));

        for (size_t start = 0; start < raw.size();)
        {
            const auto end = raw.find ('\0', start);
            // The last argument may lack its zero; then the rest of the text is taken.
            arguments.add (juce::String (raw.substr (start, end == std::string::npos ? std::string::npos : end - start)));
            start = end == std::string::npos ? raw.size() : end + 1;
        }

        // An empty command line leaves no arguments, and StringArray then returns an empty string
        // for index 0, which matches no server.
        const auto name = arguments[0].fromLastOccurrenceOf ("/", false, false);

        if ((name == "Xvfb" || name == "Xorg" || name == "X") && arguments.contains (display))
            return entry.getFileName().getIntValue();
    }

    return -1;
}

void BenchmarkRun::measurePaired (benchmark::State& state, const std::function<void()>& figure,
                                  const std::function<void()>& floor, int callsPerRound, int rounds,
                                  const char* unitName, Clock clock)
{
    std::vector<double> figures, floors, ratios;
    // Looked up once before the rounds, so the search through /proc is not part of any timing.
    const auto server = clock == Clock::processAndDisplay ? findDisplayServer() : -1;

    if (clock == Clock::processAndDisplay && server < 0)
        state.counters["no X server seen"] = 1;

    const auto now = [server]
    {
        const auto own = getProcessCpuMicroseconds();
        // The -1 of a server that has ended must not be added as if it were a time.
        return server >= 0 ? own + juce::jmax (0.0, getCpuMicroseconds (server)) : own;
    };

    // The mean cost of one call over a batch; callsPerRound must be at least 1, as it is the
    // divisor.
    const auto timeCalls = [callsPerRound, &now] (const std::function<void()>& fn)
    {
        const auto start = now();

        for (int i = 0; i < callsPerRound; ++i)
            fn();

        return (now() - start) / callsPerRound;
    };

    // Each iteration of the benchmark runs all the rounds, and the lists go on growing across
    // iterations, so the medians cover every one.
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

            figures.push_back (a);
            floors.push_back (b);
            // A floor too short for the clock to register gives a ratio of 0 instead of a division
            // by zero.
            ratios.push_back (b > 0.0 ? a / b : 0.0);
        }
    }

    report (state, figures, floors, ratios, unitName);
}

std::string BenchmarkRun::report (benchmark::State& state, const std::vector<double>& figures, const std::vector<double>& floors,
                                  const std::vector<double>& ratios, const char* unitName, const char* prefix)
{
    const auto name = [prefix] (const juce::String& counter)
    { return (juce::String (prefix) + counter).toStdString(); };

    // An empty list has no smallest element to dereference, so both limits are then 0.
    const auto [lowest, highest] = ratios.empty() ? std::pair<double, double>() : std::pair (*std::min_element (ratios.begin(), ratios.end()), *std::max_element (ratios.begin(), ratios.end()));
    // The ratio is the median of the rounds' own ratios, not the quotient of the two medians:
    // figures {2, 4, 9} over floors {1, 4, 3} give 2, not 4 / 3.
    const auto figure = median (figures), floor = median (floors), ratio = median (ratios);

    state.counters[name ("figure_" + juce::String (unitName))] = figure;
    state.counters[name ("floor_" + juce::String (unitName))] = floor;
    state.counters[name ("ratio")] = ratio;
    state.counters[name ("ratio_min")] = lowest;
    state.counters[name ("ratio_max")] = highest;

    const auto spread = [] (const std::vector<double>& values)
    {
        if (values.empty())
            return juce::String();

        return " (" + juce::String (*std::min_element (values.begin(), values.end()), 2) + "-" + juce::String (*std::max_element (values.begin(), values.end()), 2) + ")";
    };

    const auto text = juce::String (prefix) + juce::String (figure, 2) + spread (figures) + " " + unitName + " against a floor of " + juce::String (floor, 2) + spread (floors) + " " + unitName + ": ratio " + juce::String (ratio, 2) + spread (ratios) + ", " + juce::String ((int) ratios.size()) + " pairs";
    // A row keeps only the last label set, so a caller that reports a second pair can join the
    // returned texts and set the label itself.
    state.SetLabel (text.toStdString());
    return text.toStdString();
}
