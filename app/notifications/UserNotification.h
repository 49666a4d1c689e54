// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    A message that the program raises on its own and that waits in the
    UserNotificationQueue until it can be shown as an asynchronous box.

    The callback runs when the box closes; it is handed to the framework when the box
    is shown and deleted with the notification when it never is.
*/
class UserNotification
{
public:
    //==============================================================================
    enum class Timing
    {
        immediate = 0, ///< shown at once when nothing is open (the end of a firmware job)
        queued = 1     ///< waits its turn
    };

    UserNotification (const juce::String& message, juce::MessageBoxIconType icon, Timing timing,
                      std::unique_ptr<juce::ModalComponentManager::Callback> callback);

    virtual ~UserNotification();

    /** Opens the box over the given component (none: over no window) and hands the
        callback over. Called once at most. */
    virtual void show (juce::Component* associatedComponent) = 0;

    //==============================================================================
    const juce::String message;
    const juce::MessageBoxIconType icon;
    const Timing timing;
    std::unique_ptr<juce::ModalComponentManager::Callback> callback;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserNotification)
};
