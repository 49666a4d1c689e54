// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/notifications/UserStringNotification.h"

#include "app/ProjectInfo.h"

// Opens the message as an asynchronous box with one button; release() leaves the callback to the
// framework, which runs it on closing.
UserStringNotification::~UserStringNotification() = default;

void UserStringNotification::show (juce::Component* associatedComponent)
{
    juce::AlertWindow::showMessageBoxAsync (icon, ProjectInfo::projectName, message, "Close",
                                            associatedComponent, callback.release());
}
