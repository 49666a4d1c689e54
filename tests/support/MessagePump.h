// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vorn::test
{
/** Runs the message loop on the calling (message) thread until the condition holds
    or the time-out passes; returns the condition's last value. */
bool pumpUntil (std::function<bool()> condition, int timeoutMs = 2000);

/** Runs the message loop for the given time. */
void pumpFor (int milliseconds);
} // namespace vorn::test
