// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Heartbeat.h"
#include "app/ScopedHeartbeatListener.h"
#include "app/session/MeterUnit.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace
{
// Records every call into a shared log and runs an optional action during it.
struct Probe : public ScopedHeartbeatListener
{
    // The base receives h before name and log are set. Only a reference to logToUse is kept, so
    // the log must outlive the probe.
    Probe (Heartbeat& h, juce::String nameToUse, juce::StringArray& logToUse)
        : ScopedHeartbeatListener (h)
        , name (std::move (nameToUse))
        , log (logToUse)
    {
    }

    bool heartbeat (const juce::RelativeTime& sinceLastAction) override
    {
        // Logged before the action runs, so a probe that deletes itself still appears: "B removes
        // itself" expects B in the first beat.
        log.add (name);
        lastSeen = sinceLastAction;

        // The action may delete this listener, so read everything first.
        const auto result = acts;

        // Emptying the member first makes the action run once, so a nested beat that reaches this
        // probe again does not repeat it. The function now lives in a local, so the running lambda
        // survives even when it deletes the probe that held it.
        if (auto action = std::exchange (onNextCall, nullptr))
            action();

        return result;
    }

    bool mayWaitForHiddenBeats() const override { return mayWait; }

    juce::String name;
    juce::StringArray& log;
    std::function<void()> onNextCall;
    juce::RelativeTime lastSeen;
    bool acts = true;
    bool mayWait = false;
};

// Three listeners registered A, B, C, and room for one more.
struct Listeners
{
    // Calls the timer callback directly, so one beat runs at a known moment without a message
    // loop. Nested beats in the cases below call timerCallback() themselves, because going through
    // here would clear the log of the outer beat.
    juce::String beat()
    {
        log.clear();
        heartbeat.timerCallback();
        return log.joinIntoString (" ");
    }

    // Members are destroyed in reverse order, so the probes go before the heartbeat and the log
    // they refer to. The same order creates A, B and C in turn, which the expected texts rely on.
    Heartbeat heartbeat;
    juce::StringArray log;
    std::unique_ptr<Probe> a { new Probe (heartbeat, "A", log) };
    std::unique_ptr<Probe> b { new Probe (heartbeat, "B", log) };
    std::unique_ptr<Probe> c { new Probe (heartbeat, "C", log) };
    std::unique_ptr<Probe> extra;
};
// Inheriting the listeners lets a TEST_F body name them directly, with a fresh set for each test.
struct HeartbeatTest : public ::testing::Test
    , public Listeners
{
};
} // namespace

TEST (Heartbeat, CallsNewestFirst)
{
    Listeners f;
    EXPECT_EQ (f.beat(), "C B A");
    EXPECT_EQ (f.beat(), "C B A");
}

TEST (Heartbeat, ListenersChangingDuringABeat)
{
    // Each case acts during the first beat; both that beat and the next are checked.
    struct Case
    {
        const char* name;
        // Plants an action in one of the probes; nothing changes until the first beat reaches that
        // probe.
        std::function<void (Listeners&)> arrange;
        const char* firstBeat;
        const char* secondBeat;
    };

    // The expected texts follow from newest-first order. When C removes A, A has not had its turn,
    // so the beat is "C B"; when A removes C, C has already been logged, so it is still "C B A". A
    // newly added D is ahead of the place the beat has reached, so it is first heard in the next
    // one.
    const Case cases[] = {
        { "B removes itself", [] (Listeners& f)
          { f.b->onNextCall = [&f]
            { f.b.reset(); }; },
          "C B A", "C A" },
        { "C removes A", [] (Listeners& f)
          { f.c->onNextCall = [&f]
            { f.a.reset(); }; },
          "C B", "C B" },
        { "C removes itself and B", [] (Listeners& f)
          { f.c->onNextCall = [&f]
            { f.b.reset(); f.c.reset(); }; },
          "C A", "A" },
        { "A removes C, already called", [] (Listeners& f)
          { f.a->onNextCall = [&f]
            { f.c.reset(); }; },
          "C B A", "B A" },
        { "B removes everyone", [] (Listeners& f)
          { f.b->onNextCall = [&f]
            { f.a.reset(); f.c.reset(); f.b.reset(); }; },
          "C B", "" },
        { "B adds D", [] (Listeners& f)
          { f.b->onNextCall = [&f]
            { f.extra.reset (new Probe (f.heartbeat, "D", f.log)); }; },
          "C B A", "D C B A" },
        { "A runs a nested beat", [] (Listeners& f)
          { f.a->onNextCall = [&f]
            { f.heartbeat.timerCallback(); }; },
          "C B A C B A", "C B A" },
        { "B removes A inside a nested beat", [] (Listeners& f)
          { f.b->onNextCall = [&f]
            {
                // Set from inside B's call, so it fires when the nested beat reaches C. The inner
                // beat logs "C B" with A gone, and the outer one, resuming after B, must also
                // notice that A no longer exists.
                f.c->onNextCall = [&f]
                { f.a.reset(); };
                f.heartbeat.timerCallback();
            }; },
          "C B C B", "C B" },
    };

    for (const auto& test : cases)
    {
        // A new set per case, since the actions delete probes. The lambdas hold it by reference,
        // so it has to last through both beats.
        Listeners f;
        test.arrange (f);
        EXPECT_EQ (f.beat(), test.firstBeat) << test.name;
        EXPECT_EQ (f.beat(), test.secondBeat) << test.name;
    }
}

TEST_F (HeartbeatTest, ElapsedTimeRunsFromTheLastAction)
{
    heartbeat.start();
    a->acts = false;

    juce::Thread::sleep (30);
    beat();
    const auto firstWait = a->lastSeen.inMilliseconds();
    // The waits are checked from below, because a sleep may run longer than asked.
    EXPECT_GE (firstWait, 30);
    EXPECT_GE (b->lastSeen.inMilliseconds(), 30);

    // A listener that did not act keeps counting; one that acted starts again.
    juce::Thread::sleep (30);
    beat();
    EXPECT_GE (a->lastSeen.inMilliseconds(), firstWait + 30);
    EXPECT_GE (b->lastSeen.inMilliseconds(), 30);
    // B acted on the first beat and counts about one sleep, while A counts about two.
    EXPECT_LT (b->lastSeen.inMilliseconds(), a->lastSeen.inMilliseconds());
}

TEST_F (HeartbeatTest, NewListenerActsAtOnce)
{
    // Started before the late probe exists: listeners present at the start count from it, one
    // added later does not.
    heartbeat.start();
    Probe late (heartbeat, "late", log);
    beat();

    // Its last action is the zero time, so any interval has passed.
    EXPECT_GT (late.lastSeen.inDays(), 365.0 * 50);
    EXPECT_LT (a->lastSeen.inDays(), 1.0);
}

TEST_F (HeartbeatTest, RunsOnTheMessageLoopUntilStopped)
{
    heartbeat.start();
    // Six entries are two full beats of three listeners, driven by the timer itself rather than by
    // beat().
    EXPECT_TRUE (vorn::test::pumpUntil ([this]
                                        { return log.size() >= 6; }));

    heartbeat.stopTimer();
    EXPECT_FALSE (heartbeat.isTimerRunning());
}

TEST_F (HeartbeatTest, WhileNoWindowShowsAndEveryListenerCanWaitTheBeatsComeSeldomAndStandForTheBeatsBetween)
{
    juce::DocumentWindow window ("Window", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setBounds (0, 0, 200, 100);

    struct Case
    {
        const char* name;
        bool windowVisible, everyoneWaits, hidden;
    };

    const Case cases[] = {
        { "no window shows, everyone can wait", false, true, true },
        { "no window shows, one listener keeps the beat", false, false, false },
        { "a window shows", true, true, false },
        { "a window shows and one listener keeps the beat", true, false, false },
    };

    a->mayWait = c->mayWait = true;

    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.name);
        window.setVisible (t.windowVisible);
        b->mayWait = t.everyoneWaits;
        beat();
        EXPECT_EQ (heartbeat.isBeatingHidden(), t.hidden);

        // A poll of every beat asks for the beats between; one of the seldom beat's own
        // interval, or a longer one, for nothing.
        const auto everyBeat = heartbeat.getRepeatsFor (Heartbeat::periodMs);
        EXPECT_EQ (everyBeat.count, t.hidden ? Heartbeat::beatsPerHiddenBeat - 1 : 0);
        EXPECT_EQ (everyBeat.everyMs, t.hidden ? Heartbeat::periodMs : 0);
        EXPECT_EQ (heartbeat.getRepeatsFor (2 * Heartbeat::periodMs).count, t.hidden ? 1 : 0);
        EXPECT_EQ (heartbeat.getRepeatsFor (Heartbeat::hiddenPeriodMs).count, 0);
        EXPECT_EQ (heartbeat.getRepeatsFor (4 * Heartbeat::hiddenPeriodMs).count, 0);
    }

    // A seldom beat counts in beats, so a timer a little early or late costs no listener
    // a whole seldom beat.
    window.setVisible (false);
    b->mayWait = true;
    beat();
    ASSERT_TRUE (heartbeat.isBeatingHidden());

    for (const int waitMs : { 1, 24, 26, 240, 262 })
    {
        juce::Thread::sleep (waitMs);
        beat();
        EXPECT_EQ (a->lastSeen.inMilliseconds() % Heartbeat::periodMs, 0) << waitMs;
    }

    // A poll that found its last one still running has the next beat come at the full
    // period; the one after is seldom again.
    heartbeat.start();
    beat();
    ASSERT_TRUE (heartbeat.isBeatingHidden());
    EXPECT_EQ (heartbeat.getTimerInterval(), Heartbeat::hiddenPeriodMs);
    a->onNextCall = [this]
    { heartbeat.tryAgainSoon(); };
    beat();
    EXPECT_EQ (heartbeat.getTimerInterval(), Heartbeat::periodMs);
    beat();
    EXPECT_EQ (heartbeat.getTimerInterval(), Heartbeat::hiddenPeriodMs);

    // Showing a window brings the full beat back at once, before the next beat.
    window.setVisible (true);
    EXPECT_FALSE (heartbeat.isBeatingHidden());
    EXPECT_EQ (heartbeat.getTimerInterval(), Heartbeat::periodMs);

    // A start, too: the rebuilt pages' polls begin at the full beat.
    window.setVisible (false);
    beat();
    ASSERT_TRUE (heartbeat.isBeatingHidden());
    heartbeat.start();
    EXPECT_FALSE (heartbeat.isBeatingHidden());
    EXPECT_EQ (heartbeat.getTimerInterval(), Heartbeat::periodMs);
    heartbeat.stopTimer();
}

TEST_F (HeartbeatTest, SeldomBeatsOnTheMessageLoopComeAtTheirPeriodAndAShownWindowBringsTheFullBeat)
{
    a->mayWait = b->mayWait = c->mayWait = true;
    heartbeat.start();
    juce::Array<double> beats;
    ASSERT_TRUE (vorn::test::pumpUntil ([&]
                                        {
                                            if (beats.size() * 3 < log.size())
                                                beats.add (juce::Time::getMillisecondCounterHiRes());

                                            return beats.size() == 3; },
                                        5000));

    // The first beat finds no window: the next ones are seldom.
    EXPECT_GE (beats[2] - beats[0], 2 * Heartbeat::hiddenPeriodMs - 10);
    EXPECT_TRUE (heartbeat.isBeatingHidden());

    juce::DocumentWindow window ("Window", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setBounds (0, 0, 200, 100);
    window.setVisible (true);
    log.clear();

    // Seldom beats would give two in this time; the full beat gives about a dozen.
    vorn::test::pumpFor (2 * Heartbeat::hiddenPeriodMs + Heartbeat::periodMs);
    EXPECT_GE (log.size(), 4 * 3);
    EXPECT_FALSE (heartbeat.isBeatingHidden());
    heartbeat.stopTimer();
}

TEST (MeterUnitNames, EveryValueAndOutOfRange)
{
    // The numbers are cast to the enum, so 7 and -1 can be tried too; both must give an empty name
    // rather than read past the names.
    const std::pair<int, const char*> cases[] = {
        { 0, "V" },
        { 1, "dBV" },
        { 2, "dBu" },
        { 3, "mA" },
        { 4, "dBA" },
        { 5, "%" },
        { 6, "dBFS" },
        { 7, "" },
        { -1, "" }
    };

    for (const auto& [value, name] : cases)
        EXPECT_EQ (getUnitName ((MeterUnit) value), juce::String (name)) << "value " << value;
}
