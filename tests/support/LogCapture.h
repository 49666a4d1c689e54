// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace vorn::test
{
/** Collects the lines written through juce::Logger while it exists. Worker threads
    (register tasks, firmware jobs) log too, hence the lock: read lines once they have ended. */
class LogCapture : public juce::Logger
{
public:
    LogCapture()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray getLines() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    int count (const juce::String& start) const
    {
        int n = 0;

        for (auto& line : getLines())
            n += line.startsWith (start) ? 1 : 0;

        return n;
    }

    void clear()
    {
        const juce::ScopedLock sl (lock);
        lines.clear();
    }

protected:
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogCapture)
};
} // namespace vorn::test
