// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/notifications/UserNotification.h"

/** A question with the application's name as title and the buttons "Yes" and "No";
    its callback gets 1 for "Yes" and 0 for "No" or a dismissed box. */
class UserChoiceNotification : public UserNotification
{
public:
    using UserNotification::UserNotification;

    ~UserChoiceNotification() override;

    void show (juce::Component* associatedComponent) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserChoiceNotification)
};
