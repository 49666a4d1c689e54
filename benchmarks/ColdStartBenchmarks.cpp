// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"
#include "benchmarks/BenchmarkRun.h"
#include "benchmarks/ColdStart.h"
#include "benchmarks/ProgramWindow.h"
#include "tests/support/ScopedEnvironment.h"

#include <ctime>
#include <vector>

namespace
{
double monotonicMicroseconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) / 1.0e3;
}

/** Paints the window now, as its first repaint would, and says when that was done. */
int reportFirstDraw (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();

    std::printf ("%s%.0f\n", ColdStart::drawnPrefix, monotonicMicroseconds());
    std::fflush (stdout);
    return 0;
}

/** One start of this executable as the given kind of child: microseconds from the
    start to its first drawn window, or a negative value when it did not draw. */
double timeOneStart (const char* kind, const juce::File& home)
{
    // A fresh user each time: no settings, no saved window.
    home.deleteRecursively();
    home.createDirectory();

    juce::ChildProcess child;
    const auto start = monotonicMicroseconds();
    const auto started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                          juce::String (ColdStart::childOption) + kind });
    const auto output = started ? child.readAllProcessOutput() : juce::String();
    child.waitForProcessToFinish (10000);

    const auto line = output.fromFirstOccurrenceOf (ColdStart::drawnPrefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.isEmpty() ? -1.0 : line.getDoubleValue() - start;
}

// From the start of the process to the first drawn main window, on the simulated
// default unit; against a bare JUCE window of the same size, built into the same
// executable. The paired median of alternating starts.
void coldStartToFirstDrawnWindow (benchmark::State& state)
{
    juce::TemporaryFile scratch;
    scratch.getFile().createDirectory();
    const auto units = ProgramWindow::makeUnitFolder (scratch.getFile());
    const auto home = scratch.getFile().getChildFile ("home");

    // The children are a user of their own: their settings, their instance lock, the
    // simulated unit, and no running control panel to hand over to.
    const auto path = [] (const juce::File& f)
    { return f.getFullPathName().toStdString(); };
    const auto runtime = scratch.getFile().getChildFile ("runtime");
    runtime.createDirectory();
    vorn::test::ScopedEnvironment homeVariable ("HOME", path (home).c_str());
    vorn::test::ScopedEnvironment configVariable ("XDG_CONFIG_HOME", path (home.getChildFile (".config")).c_str());
    vorn::test::ScopedEnvironment dataVariable ("XDG_DATA_HOME", path (home.getChildFile (".local/share")).c_str());
    vorn::test::ScopedEnvironment cacheVariable ("XDG_CACHE_HOME", path (home.getChildFile (".cache")).c_str());
    vorn::test::ScopedEnvironment runtimeVariable ("XDG_RUNTIME_DIR", path (runtime).c_str());
    vorn::test::ScopedEnvironment unitsVariable (UsbBus::simulatorVariable, path (units).c_str());

    std::vector<double> programs, bares, ratios;
    const auto pairs = BenchmarkRun::getRounds (11);

    for (auto _ : state)
    {
        for (int i = 0; i < pairs; ++i)
        {
            const auto program = timeOneStart ("program", home);
            const auto bare = timeOneStart ("bare", home);

            if (program < 0.0 || bare <= 0.0)
            {
                state.SkipWithError ("a child drew no window");
                break;
            }

            programs.push_back (program / 1000.0);
            bares.push_back (bare / 1000.0);
            ratios.push_back (program / bare);
        }
    }

    scratch.getFile().deleteRecursively();
    BenchmarkRun::report (state, BenchmarkRun::median (programs), BenchmarkRun::median (bares),
                          BenchmarkRun::median (ratios), "ms");
}
} // namespace

BENCHMARK (coldStartToFirstDrawnWindow)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
int ColdStart::runChild (const juce::String& kind)
{
    if (kind == "program")
    {
        // The program's own start: the single-instance check, the Controller on the
        // default bus, the session read and the show-window step.
        TyxControlPanelApplication application (ProgramWindow::makeEnvironment());
        application.initialise ({});

        auto* window = application.getMainWindow();
        const auto result = window != nullptr ? reportFirstDraw (*window) : 1;
        application.shutdown();
        return result;
    }

    if (kind == "bare")
    {
        juce::DocumentWindow window ("Bare", juce::Colours::black, juce::DocumentWindow::allButtons, true);
        window.setUsingNativeTitleBar (true);
        window.setResizable (true, false);
        window.centreWithSize (TyxControlPanelApplication::defaultWindowWidth, TyxControlPanelApplication::defaultWindowHeight);
        window.setVisible (true);
        return reportFirstDraw (window);
    }

    return 1;
}
