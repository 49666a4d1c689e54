// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vorn::test
{
/** Made the default look and feel while it exists, it notes every alert box that JUCE
    builds (title, text, buttons, icon, the window it is shown over) and lets a test
    answer the boxes that are open. Needs a display (the tests run under Xvfb). */
struct AlertRecorder : public juce::LookAndFeel_V4
{
    struct Alert
    {
        juce::String title, message;
        juce::StringArray buttons;
        juce::MessageBoxIconType icon;
        juce::Component* associatedComponent;
        juce::Component::SafePointer<juce::AlertWindow> window;

        bool isOpen() const { return window != nullptr && window->isCurrentlyModal (false); }
    };

    AlertRecorder() { juce::LookAndFeel::setDefaultLookAndFeel (this); }

    ~AlertRecorder() override
    {
        dismissAll();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2, const juce::String& button3,
                                          juce::MessageBoxIconType icon, int numButtons,
                                          juce::Component* associatedComponent) override
    {
        auto* window = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3,
                                                                icon, numButtons, associatedComponent);
        juce::StringArray buttons { button1, button2, button3 };
        buttons.removeRange (numButtons, 3);
        alerts.push_back ({ title, message, buttons, icon, associatedComponent, window });
        return window;
    }

    /** How many recorded boxes are still open. */
    int numOpen() const
    {
        int n = 0;

        for (const auto& alert : alerts)
            n += alert.isOpen() ? 1 : 0;

        return n;
    }

    /** Clicks the named button of the box that opened last and is still open, then
        runs the loop until the box's callback has run. False when no box is open or
        it has no such button. */
    bool click (const juce::String& button)
    {
        for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        {
            if (it->isOpen())
            {
                if (! it->buttons.contains (button))
                    return false;

                auto window = it->window;
                window->triggerButtonClick (button);
                return pumpUntil ([window]
                                  { return window == nullptr; });
            }
        }

        return false;
    }

    /** Ends every open box with result 0, as the program's quit does. */
    void dismissAll()
    {
        for (auto& alert : alerts)
            if (alert.isOpen())
                alert.window->exitModalState (0);

        pumpUntil ([this]
                   { return numOpen() == 0; });
        pumpFor (20);
    }

    std::vector<Alert> alerts;
};
} // namespace vorn::test
