// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/FocusedCaretComponent.h"

FocusedCaretComponent::FocusedCaretComponent (juce::Component* keyFocusOwner)
    : juce::CaretComponent (keyFocusOwner)
    , owner (keyFocusOwner)
{
}

bool FocusedCaretComponent::shouldBeShown() const
{
    return owner == nullptr || (owner->hasKeyboardFocus (false) && ! owner->isCurrentlyBlockedByAnotherModalComponent());
}

void FocusedCaretComponent::setCaretPosition (const juce::Rectangle<int>& characterArea)
{
    // As the framework's caret: a move restarts the blink and shows the caret; only
    // without the focus there is nothing to blink.
    if (owner == nullptr || owner->hasKeyboardFocus (false))
        blink.startTimer (blinkPeriodMs);
    else
        blink.stopTimer();

    setVisible (shouldBeShown());
    setBounds (characterArea.withWidth (2));
}

void FocusedCaretComponent::Blink::timerCallback()
{
    if (caret.owner != nullptr && ! caret.owner->hasKeyboardFocus (false))
    {
        stopTimer();
        caret.setVisible (false);
        return;
    }

    caret.setVisible (caret.shouldBeShown() && ! caret.isVisible());
}
