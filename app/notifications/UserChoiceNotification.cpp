// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/notifications/UserChoiceNotification.h"

#include "app/ProjectInfo.h"

// Passes the question to a framework box that answers later through the callback; release() hands
// it over, so show() cannot be repeated.
UserChoiceNotification::~UserChoiceNotification() = default;

void UserChoiceNotification::show (juce::Component* associatedComponent)
{
    juce::AlertWindow::showOkCancelBox (icon, ProjectInfo::projectName, message, "Yes", "No",
                                        associatedComponent, callback.release());
}
