// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"
#include "app/platform/QuitSignalWatcher.h"
#include "app/platform/XEventQueueWatch.h"
#include "benchmarks/BenchmarkRun.h"
#include "benchmarks/ColdStart.h"
#include "benchmarks/FirstDrawWatcher.h"
#include "benchmarks/ProgramWindow.h"
#include "tests/support/ScopedEnvironment.h"
#include "ui/look/FontScanCache.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace
{
/** What one start cost until its first window of the main window's size was drawn. */
struct Start
{
    double wallMicroseconds = -1.0;
    double cpuMicroseconds = 0.0; // the child's and the X server's
};

/** Starts a program with the environment of this process, its output thrown away. */
pid_t spawn (const juce::StringArray& arguments)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    const auto result = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);
    return result == 0 ? pid : -1;
}

/** Asks the child to end (the program saves its settings and leaves its instance
    lock), and makes sure it has. */
void end (pid_t pid)
{
    ::kill (pid, SIGTERM);

    for (int waited = 0; waited < 10000; waited += 5)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;

        juce::Thread::sleep (5);
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

/** A private user for the children: their settings, instance lock and simulated unit. */
struct ChildUser
{
    ChildUser()
    {
        scratch.getFile().createDirectory();
        units = ProgramWindow::makeUnitFolder (scratch.getFile());
        home.createDirectory();
        runtime.createDirectory();
    }

    ~ChildUser() { scratch.getFile().deleteRecursively(); }

    static std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

    juce::TemporaryFile scratch;
    juce::File units;
    const juce::File home { scratch.getFile().getChildFile ("home") };
    const juce::File runtime { scratch.getFile().getChildFile ("runtime") };
    vorn::test::ScopedEnvironment homeVariable { "HOME", path (home).c_str() };
    vorn::test::ScopedEnvironment configVariable { "XDG_CONFIG_HOME", path (home.getChildFile (".config")).c_str() };
    vorn::test::ScopedEnvironment dataVariable { "XDG_DATA_HOME", path (home.getChildFile (".local/share")).c_str() };
    vorn::test::ScopedEnvironment cacheVariable { "XDG_CACHE_HOME", path (home.getChildFile (".cache")).c_str() };
    vorn::test::ScopedEnvironment runtimeVariable { "XDG_RUNTIME_DIR", path (runtime).c_str() };
};

/** One start of a program, timed from outside: from the start of the process to the
    first drawing of its main window as the X server reports it. */
Start timeOneStart (const juce::StringArray& arguments, const juce::File& home, bool keepCache, FirstDrawWatcher& watcher, int server)
{
    // A fresh user each time: no settings, no saved window; the usual start keeps the
    // caches an earlier start made.
    if (keepCache)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (home, false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getFileName() != ".cache")
                entry.getFile().deleteRecursively();
    }
    else
    {
        home.deleteRecursively();
        home.createDirectory();
    }

    watcher.reset();

    Start result;
    const auto serverBefore = server >= 0 ? BenchmarkRun::getCpuMicroseconds (server) : 0.0;
    const auto started = FirstDrawWatcher::now();
    const auto pid = spawn (arguments);

    if (pid < 0)
        return result;

    const auto drawn = watcher.waitForFirstDraw (TyxControlPanelApplication::defaultWindowWidth,
                                                 TyxControlPanelApplication::defaultWindowHeight, 10000);

    if (drawn >= 0.0)
    {
        result.cpuMicroseconds = juce::jmax (0.0, BenchmarkRun::getCpuMicroseconds (pid));

        if (server >= 0)
            result.cpuMicroseconds += BenchmarkRun::getCpuMicroseconds (server) - serverBefore;

        result.wallMicroseconds = drawn - started;
    }

    end (pid);
    return result;
}

/** Starts the program once in the home and waits until its font cache is written. */
// Where the program keeps its font cache's manifest in a child's home.
juce::File fontManifestIn (const juce::File& home)
{
    return home.getChildFile (".cache/Vorn/Fonts").getChildFile (FontScanCache::manifestName);
}

bool makeFontCache (const juce::StringArray& program, const juce::File& home)
{
    home.deleteRecursively();
    home.createDirectory();

    const auto pid = spawn (program);

    if (pid < 0)
        return false;

    const auto manifest = fontManifestIn (home);

    for (int waited = 0; waited < 30000 && ! manifest.existsAsFile(); waited += 20)
        juce::Thread::sleep (20);

    // The manifest is written last, by a rename.
    end (pid);
    return manifest.existsAsFile();
}

// From the start of the shipped program to the first drawing of its main window, on
// the simulated default unit, seen from outside; against a bare JUCE window of the
// same size started and seen the same way. Wall time, and the CPU time of the child
// and of the X server until then; the medians of interleaved pairs. The first start
// comes into a fresh home; the usual one into a home whose font cache an earlier
// start made, its settings fresh.
void measureColdStarts (benchmark::State& state, bool usual)
{
    FirstDrawWatcher watcher;

    if (! watcher.isWatching())
    {
        state.SkipWithError ("no display with the Damage extension");
        return;
    }

    ChildUser user;
    vorn::test::ScopedEnvironment unitsVariable (UsbBus::simulatorVariable, ChildUser::path (user.units).c_str());

    const juce::StringArray program { VORN_PROGRAM_FILE };
    const juce::StringArray bare { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                   juce::String (ColdStart::childOption) + "bare" };
    const auto server = BenchmarkRun::findDisplayServer();

    if (server < 0)
        state.counters["no X server seen"] = 1;

    if (usual && ! makeFontCache (program, user.home))
    {
        state.SkipWithError ("the program made no font cache");
        return;
    }

    std::vector<double> programs, bares, ratios, programCpus, bareCpus, cpuRatios;
    const auto pairs = BenchmarkRun::getRounds (11);

    for (auto _ : state)
    {
        for (int i = 0; i < pairs; ++i)
        {
            // Which starts first alternates, so neither always finds the caches warm.
            Start a, b;

            if (i % 2 == 0)
            {
                a = timeOneStart (program, user.home, usual, watcher, server);
                b = timeOneStart (bare, user.home, usual, watcher, server);
            }
            else
            {
                b = timeOneStart (bare, user.home, usual, watcher, server);
                a = timeOneStart (program, user.home, usual, watcher, server);
            }

            if (a.wallMicroseconds < 0.0 || b.wallMicroseconds <= 0.0)
            {
                state.SkipWithError ("a child drew no window");
                return;
            }

            programs.push_back (a.wallMicroseconds / 1000.0);
            bares.push_back (b.wallMicroseconds / 1000.0);
            ratios.push_back (a.wallMicroseconds / b.wallMicroseconds);
            programCpus.push_back (a.cpuMicroseconds / 1000.0);
            bareCpus.push_back (b.cpuMicroseconds / 1000.0);
            cpuRatios.push_back (b.cpuMicroseconds > 0.0 ? a.cpuMicroseconds / b.cpuMicroseconds : 0.0);
        }
    }

    if (usual && ! fontManifestIn (user.home).existsAsFile())
    {
        state.SkipWithError ("the font cache went");
        return;
    }

    const auto cpu = BenchmarkRun::report (state, programCpus, bareCpus, cpuRatios, "ms", "cpu_");
    const auto wall = BenchmarkRun::report (state, programs, bares, ratios, "ms");
    state.SetLabel ((usual ? "usual start, font cache made: wall " : "first start, fresh home: wall ") + wall + "; " + cpu);
}

void coldStartToFirstDrawnWindow (benchmark::State& state)
{
    measureColdStarts (state, false);
}

void coldStartWithFontCache (benchmark::State& state)
{
    measureColdStarts (state, true);
}

/** The CPU time of a child and of the X server over a while, once it has settled, in
    per cent of one core. */
double cpuShareOf (const char* kind, int server)
{
    const auto pid = spawn ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                              juce::String (ColdStart::childOption) + kind });

    if (pid < 0)
        return -1.0;

    const auto settleMs = BenchmarkRun::isShort() ? 300 : 1000;
    const auto measureMs = BenchmarkRun::isShort() ? 300 : 3000;
    juce::Thread::sleep (settleMs);

    const auto cpu = [pid, server]
    { return BenchmarkRun::getCpuMicroseconds (pid) + (server >= 0 ? BenchmarkRun::getCpuMicroseconds (server) : 0.0); };

    const auto before = cpu();
    const auto started = FirstDrawWatcher::now();
    juce::Thread::sleep (measureMs);
    const auto used = cpu() - before;
    const auto elapsed = FirstDrawWatcher::now() - started;

    end (pid);
    return before < 0.0 ? -1.0 : 100.0 * used / elapsed;
}

// The program with its main window hidden, its heartbeat polling the simulated
// default unit at its pace, against a process with nothing but a timer of the same
// period; the CPU time of each and of the X server, in per cent of a core.
void hiddenWindowCpu (benchmark::State& state)
{
    ChildUser user;
    vorn::test::ScopedEnvironment unitsVariable (UsbBus::simulatorVariable, ChildUser::path (user.units).c_str());
    const auto server = BenchmarkRun::findDisplayServer();

    if (server < 0)
        state.counters["no X server seen"] = 1;

    std::vector<double> programs, timers, ratios;
    const auto pairs = BenchmarkRun::getRounds (7);

    for (auto _ : state)
    {
        for (int i = 0; i < pairs; ++i)
        {
            const auto first = i % 2 == 0;
            const auto a = cpuShareOf (first ? "hidden" : "timer", server);
            const auto b = cpuShareOf (first ? "timer" : "hidden", server);
            const auto program = first ? a : b, timer = first ? b : a;

            if (program < 0.0 || timer <= 0.0)
            {
                state.SkipWithError ("a child did not run");
                return;
            }

            programs.push_back (program);
            timers.push_back (timer);
            ratios.push_back (program / timer);
        }
    }

    BenchmarkRun::report (state, programs, timers, ratios, "%");
}
} // namespace

BENCHMARK (coldStartToFirstDrawnWindow)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (coldStartWithFontCache)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (hiddenWindowCpu)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
namespace
{
/** The "timer" child's timer: it does nothing, as the least any beat can do. */
struct IdleTimer : public juce::Timer
{
    void timerCallback() override {}
};

/** Runs the message loop until SIGTERM comes; ending it wakes nothing else, so that a
    child's periodic work is its own. */
int runUntilEnded()
{
    QuitSignalWatcher quit ([]
                            { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
} // namespace

int ColdStart::runChild (const juce::String& kind)
{
    if (kind == "bare")
    {
        // Draws when its first repaint comes, as any window does.
        juce::DocumentWindow window ("Bare", juce::Colours::black, juce::DocumentWindow::allButtons, true);
        window.setUsingNativeTitleBar (true);
        window.setResizable (true, false);
        window.centreWithSize (TyxControlPanelApplication::defaultWindowWidth, TyxControlPanelApplication::defaultWindowHeight);
        window.setVisible (true);
        return runUntilEnded();
    }

    if (kind == "hidden")
    {
        // What the program runs beside its windows, as it starts it.
        XEventQueueWatch xEventQueueWatch;
        ProgramWindow program;

        if (auto* window = program.getWindow())
            window->setVisible (false);

        // The shipped program polls the unit on its poll thread.
        program.getController().pollThread.start();
        program.getController().heartbeat.start();
        return runUntilEnded();
    }

    if (kind == "timer")
    {
        IdleTimer timer;
        timer.startTimer (Heartbeat::periodMs);
        return runUntilEnded();
    }

    return 1;
}
