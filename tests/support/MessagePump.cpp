// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MessagePump.h"

namespace juce
{
// Declared by hand so that pumpUntil can dispatch one message at a time; with true it returns
// false when none is waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vorn::test
{
bool pumpUntil (std::function<bool()> condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        // The last check catches a condition that came true after the one above.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        // Never with false: that blocks until a message arrives.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

void pumpFor (int milliseconds)
{
    // A condition that never holds makes the time-out the duration.
    pumpUntil ([]
               { return false; },
               milliseconds);
}
} // namespace vorn::test
