// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/notifications/UserNotification.h"

/** A message box with the application's name as title and the single button "Close";
    its callback gets no meaningful result. */
class UserStringNotification : public UserNotification
{
public:
    using UserNotification::UserNotification;

    ~UserStringNotification() override;

    void show (juce::Component* associatedComponent) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserStringNotification)
};
