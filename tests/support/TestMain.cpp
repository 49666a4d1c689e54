// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One main for every test executable: JUCE's message manager exists for the whole run,
// created on the thread that runs the tests, so timers, async calls and change
// broadcasters behave as they do in the program.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Without an application object JUCE installs no X error handler, and the first
    // BadAtom under a bare X server would end the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
