// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchmarks/BenchmarkRun.h"
#include "benchmarks/ColdStart.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

// JUCE's GUI layer exists for the whole run; some benchmarks open windows, so the run
// needs a display (ctest gives it one of its own).
int main (int argc, char** argv)
{
    // --short (CI): every benchmark once, with few rounds.
    const char* childKind = nullptr;
    std::vector<char*> arguments;

    for (int i = 0; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--short") == 0)
            BenchmarkRun::setShort (true);
        else if (std::strncmp (argv[i], ColdStart::childOption, std::strlen (ColdStart::childOption)) == 0)
            childKind = argv[i] + std::strlen (ColdStart::childOption);
        else
            arguments.push_back (argv[i]);
    }

    // Without an application object JUCE installs no X error handler, and the first
    // BadAtom under a bare X server would end the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    if (childKind != nullptr)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return ColdStart::runChild (childKind);
    }

    if (BenchmarkRun::isShort())
        arguments.push_back (const_cast<char*> ("--benchmark_min_time=0.001"));

    auto count = static_cast<int> (arguments.size());
    benchmark::Initialize (&count, arguments.data());

    if (benchmark::ReportUnrecognizedArguments (count, arguments.data()))
        return 1;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
    }

    benchmark::Shutdown();
    return 0;
}
