// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controller.h"
#include "benchmarks/BareMeterWindow.h"
#include "benchmarks/BenchmarkRun.h"
#include "benchmarks/ProgramWindow.h"
#include "tests/support/MessagePump.h"
#include "ui/channels/ChannelsTabComponent.h"
#include "ui/windows/MainContentComponent.h"

#include <malloc.h>
#include <vector>

namespace
{
int countShowingMeters (juce::DocumentWindow& window)
{
    int count = 0;

    if (auto* content = dynamic_cast<MainContentComponent*> (window.getContentComponent()))
        if (content->channelsTab != nullptr)
            for (auto* groups : { &content->channelsTab->content.outputGroups, &content->channelsTab->content.inputGroups })
                for (auto* group : *groups)
                    for (auto* strip : group->getStrips())
                        if (strip->meter.isShowing() && ! strip->meter.getScreenBounds().getIntersection (window.getScreenBounds()).isEmpty())
                            ++count;

    return count;
}

// One beat of the program on the simulated default unit, its Channels tab showing in
// the main window, painted under the display; against the lean floor at the program's
// geometry, beside it on the screen. The CPU time of this process and of the X server
// per beat, message loop and all, as a user pays it.
void channelsTabBeatInWindow (benchmark::State& state)
{
    ProgramWindow program;
    auto* window = program.getWindow();

    if (window == nullptr)
    {
        state.SkipWithError ("the program opened no main window");
        return;
    }

    window->setTopLeftPosition (0, 0);
    BareMeterWindow bare (window->getWidth(), window->getHeight());
    bare.setTopLeftPosition (window->getRight() + 10, 0);
    vorn::test::pumpFor (300);

    const auto screen = juce::Desktop::getInstance().getDisplays().getRectangleList (true).getBounds();

    if (! screen.contains (bare.getBounds()))
        state.counters["floor off screen"] = 1;

    BenchmarkRun::measurePaired (
        state, [&]
        { program.beat(); },
        [&]
        {
            bare.update();
            vorn::test::pumpFor (ProgramWindow::settleMilliseconds);
        },
        BenchmarkRun::isShort() ? 10 : 40, BenchmarkRun::getRounds (15), "us", BenchmarkRun::Clock::processAndDisplay);

    state.counters["meters shown"] = countShowingMeters (*window);
}

// The program's memory in use, per 1,000 beats after 100 beats of warm-up: the beat,
// the meters' painting, the posted messages. JUCE keeps the layouts of the last 128
// texts it drew, and the readouts keep showing texts it has not seen, so the first
// thousands of beats fill that cache; from then on nothing should stay behind.
void steadyStateSoak (benchmark::State& state)
{
    ProgramWindow program;
    const auto beatsPerWindow = BenchmarkRun::isShort() ? 100 : 1000;
    const auto windows = BenchmarkRun::isShort() ? 2 : 5;

    for (int i = 0; i < 100; ++i)
        program.beat();

    const auto inUse = []
    {
        const auto info = ::mallinfo2();
        return static_cast<double> (info.uordblks + info.hblkhd);
    };

    std::vector<double> grown;

    for (auto _ : state)
    {
        for (int w = 0; w < windows; ++w)
        {
            const auto before = inUse();

            for (int i = 0; i < beatsPerWindow; ++i)
                program.beat();

            grown.push_back ((inUse() - before) * 1000.0 / beatsPerWindow);
        }
    }

    // A floor of nothing: every byte a beat allocates it frees again.
    juce::StringArray perWindow;

    for (auto g : grown)
        perWindow.add (juce::String (g, 0));

    state.counters["first bytes/1000 beats"] = grown.front();
    state.counters["last bytes/1000 beats"] = grown.back();
    state.SetLabel (("bytes allocated and not freed per 1000 beats, one thousand after another: " + perWindow.joinIntoString (", ") + " (floor 0)")
                        .toStdString());
}
} // namespace

BENCHMARK (channelsTabBeatInWindow)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (steadyStateSoak)->Iterations (1)->Unit (benchmark::kMillisecond);
