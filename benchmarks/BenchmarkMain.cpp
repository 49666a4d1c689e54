#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The components are measured without a window, but JUCE's GUI layer must exist.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Without an application object JUCE installs no X error handler, and the first
    // BadAtom under a bare X server would end the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
    }

    benchmark::Shutdown();
    return 0;
}
