// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/notifications/UserNotificationQueue.h"

#include "app/notifications/UserChoiceNotification.h"
#include "app/notifications/UserStringNotification.h"

#include <algorithm>

// Both show methods drop an empty or duplicate text, wrap the result handler and either queue the
// notification or open it directly. open() moves it into current, the single slot that marks the
// queue as busy. When the box closes, the wrapped callback passes on the result and calls
// boxClosed(), which empties the slot and lets showNext() open the next one.
UserNotificationQueue::UserNotificationQueue (Host hostToUse)
    : host (std::move (hostToUse))
{
}

UserNotificationQueue::~UserNotificationQueue()
{
    while (! pending.empty())
        pending.pop_back();

    current.reset();
}

//==============================================================================
void UserNotificationQueue::showChoiceNotification (const juce::String& text, std::function<void (int)> onResult)
{
    if (text.isEmpty() || isWaitingOrShowing<UserChoiceNotification> (text, juce::MessageBoxIconType::QuestionIcon))
        return;

    pending.push_back (std::make_unique<UserChoiceNotification> (text, juce::MessageBoxIconType::QuestionIcon,
                                                                 UserNotification::Timing::queued,
                                                                 makeClosingCallback (std::move (onResult))));
    showNext();
}

void UserNotificationQueue::showTextNotification (const juce::String& text, juce::MessageBoxIconType icon,
                                                  UserNotification::Timing timing, int)
{
    if (text.isEmpty() || isWaitingOrShowing<UserStringNotification> (text, icon))
        return;

    auto notification = std::make_unique<UserStringNotification> (text, icon, timing, makeClosingCallback (nullptr));

    if (timing == UserNotification::Timing::queued)
    {
        pending.push_back (std::move (notification));
        showNext();
    }
    else if (current == nullptr && ! isStopping())
    {
        // Bypasses showNext(), which would hold the message back during a firmware job or without
        // a main window.
        open (std::move (notification), getMainWindow());
    }
    else
    {
        // The latest immediate message goes first: with a box open and Q waiting, A and then B
        // leave the order B, A, Q.
        pending.push_front (std::move (notification));
        showNext();
    }
}

void UserNotificationQueue::showNext()
{
    // Nothing here polls these conditions: after a firmware job ends or a main window appears,
    // waiting messages stay put until something calls showNext() again.
    if (current != nullptr || pending.empty() || isFirmwareJobRunning() || isStopping())
        return;

    auto* mainWindow = getMainWindow();

    if (mainWindow == nullptr)
        return;

    auto next = std::move (pending.front());
    pending.pop_front();
    open (std::move (next), mainWindow);
}

//==============================================================================
template <typename Kind>
bool UserNotificationQueue::isWaitingOrShowing (const juce::String& text, juce::MessageBoxIconType icon) const
{
    // Timing is not compared, so an immediate message equal to a queued one is dropped and the
    // queued one keeps its place.
    auto same = [&] (const std::unique_ptr<UserNotification>& n)
    { return n != nullptr && dynamic_cast<const Kind*> (n.get()) != nullptr && n->message == text && n->icon == icon; };

    return same (current) || std::any_of (pending.begin(), pending.end(), same);
}

std::unique_ptr<juce::ModalComponentManager::Callback> UserNotificationQueue::makeClosingCallback (std::function<void (int)> onResult)
{
    juce::WeakReference<UserNotificationQueue> queue (this);

    return std::unique_ptr<juce::ModalComponentManager::Callback> (juce::ModalCallbackFunction::create (
        [queue, onResult = std::move (onResult)] (int result)
        {
            // A box that outlives the queue (the program is ending) answers no one.
            if (queue == nullptr)
                return;

            // current is still set here, so a notification raised by onResult waits until
            // boxClosed(), and repeating the same question from it counts as a duplicate.
            if (onResult != nullptr)
                onResult (result);

            // Looked up again because onResult may have destroyed the queue.
            if (auto* q = queue.get())
                q->boxClosed();
        }));
}

bool UserNotificationQueue::isStopping()
{
    // Quitting dismisses the open box; the next one must not open while the loop ends,
    // or it would outlive the program's windows.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->hasStopMessageBeenSent();
}

bool UserNotificationQueue::isFirmwareJobRunning() const
{
    return host.isFirmwareJobRunning != nullptr && host.isFirmwareJobRunning();
}

juce::Component* UserNotificationQueue::getMainWindow() const
{
    return host.getMainWindow != nullptr ? host.getMainWindow() : nullptr;
}

void UserNotificationQueue::boxClosed()
{
    current.reset();
    showNext();
}

void UserNotificationQueue::open (std::unique_ptr<UserNotification> notification, juce::Component* over)
{
    // Filled before show(), so that a call arriving while the box opens already finds the queue
    // busy.
    current = std::move (notification);
    current->show (over);
}
