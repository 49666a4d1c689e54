// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/notifications/UserNotification.h"

#include <deque>
#include <functional>
#include <memory>

/**
    Holds the messages that the program raises on its own (firmware-update offers, the
    error text that ends a firmware job) and shows them one at a time as asynchronous
    boxes over the main window, never while a firmware job runs or no main window
    exists; the error text of a firmware job is the exception and opens at once when
    nothing else is open.

    Message thread only.
*/
class UserNotificationQueue
{
public:
    //==============================================================================
    /** What the queue asks its owner; the Controller answers from the firmware policy
        and the application. */
    struct Host
    {
        /** True while a firmware job runs; then queued messages wait. */
        std::function<bool()> isFirmwareJobRunning;

        /** The window to show boxes over, or nullptr while there is none. */
        std::function<juce::Component*()> getMainWindow;
    };

    explicit UserNotificationQueue (Host host);

    /** Deletes the waiting notifications, last first, then the one showing; a box
        that is still open no longer reaches the queue. */
    ~UserNotificationQueue();

    //==============================================================================
    /** Queues a Yes/No question at the back; onResult gets 1 for "Yes" and 0 for "No"
        or a dismissed box, and is never called when the question is never shown.
        An empty text, or the same question already waiting or open, does nothing. */
    void showChoiceNotification (const juce::String& text, std::function<void (int)> onResult);

    /** A message box with the single button "Close". With Timing::immediate it opens at
        once when no box of the queue is open (firmware job or not, over no window when
        there is none), and otherwise waits in front of everything else; with
        Timing::queued it waits at the back like a question. The int is not used.
        An empty text, or the same message already waiting or open, does nothing. */
    void showTextNotification (const juce::String& text, juce::MessageBoxIconType icon,
                               UserNotification::Timing timing, int unused = 0);

    /** Opens the first waiting notification when no box of the queue is open, no
        firmware job runs and a main window exists. */
    void showNext();

    //==============================================================================
    /** True while a box of the queue is open. */
    bool isShowing() const noexcept { return current != nullptr; }

    /** How many notifications wait. */
    int getNumPending() const noexcept { return static_cast<int> (pending.size()); }

private:
    template <typename Kind>
    bool isWaitingOrShowing (const juce::String& text, juce::MessageBoxIconType icon) const;

    std::unique_ptr<juce::ModalComponentManager::Callback> makeClosingCallback (std::function<void (int)> onResult);
    static bool isStopping();
    bool isFirmwareJobRunning() const;
    juce::Component* getMainWindow() const;
    void boxClosed();
    void open (std::unique_ptr<UserNotification> notification, juce::Component* over);

    Host host;
    std::unique_ptr<UserNotification> current;
    std::deque<std::unique_ptr<UserNotification>> pending;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UserNotificationQueue)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserNotificationQueue)
};
