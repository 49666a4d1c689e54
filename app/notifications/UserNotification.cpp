// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/notifications/UserNotification.h"

// Keeps text, icon, timing and callback together until a box is opened; the callback is moved in,
// so the notification is its sole owner.
UserNotification::UserNotification (const juce::String& messageText, juce::MessageBoxIconType iconType, Timing when,
                                    std::unique_ptr<juce::ModalComponentManager::Callback> onClose)
    : message (messageText)
    , icon (iconType)
    , timing (when)
    , callback (std::move (onClose))
{
}

UserNotification::~UserNotification() = default;
