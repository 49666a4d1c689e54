// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A text editor's caret that blinks only while its editor has the keyboard focus.

    The framework's caret keeps its blink timer running for as long as the editor
    exists, focused or not, shown or hidden: a wake of the program about three times a
    second for a caret nobody sees. This one draws and blinks as the framework's does
    while the editor has the focus, and stops its timer when the focus goes (the editor
    moves its caret then).
*/
class FocusedCaretComponent : public juce::CaretComponent
{
public:
    explicit FocusedCaretComponent (juce::Component* keyFocusOwner);

    void setCaretPosition (const juce::Rectangle<int>& characterArea) override;

    /** The framework's blink period. */
    static constexpr int blinkPeriodMs = 380;

    bool isBlinking() const noexcept { return blink.isTimerRunning(); }

private:
    bool shouldBeShown() const;

    struct Blink : public juce::Timer
    {
        explicit Blink (FocusedCaretComponent& c)
            : caret (c)
        {
        }

        void timerCallback() override;

        FocusedCaretComponent& caret;
    };

    juce::Component* const owner;
    Blink blink { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusedCaretComponent)
};
