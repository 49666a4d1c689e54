// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The small modal "Vorn Tyx" dialog of the About command: the application's name,
    the date the program was built, its version and the maker's logo, with a "Close"
    button. It holds no state and reads nothing from the unit.
*/
class AboutDialog : public juce::Component
    , public juce::Button::Listener
{
public:
    /** Builds the button, takes the version text and makes the logo. */
    AboutDialog();
    ~AboutDialog() override;

    void paint (juce::Graphics& g) override;

    /** "Close" centred 40 pixels above the bottom. */
    void resized() override;

    /** Ends the modal state of the dialog window holding it, which closes it. */
    void buttonClicked (juce::Button*) override;

    /** Opens a new dialog, 300 by 200 pixels, centred on the screen and modal; the
        framework deletes it when it closes. This is the About command's action. */
    static juce::DialogWindow* launch();

    /** "Built " and the date of a build stamp, as the compiler writes __DATE__
        ("Nov 12 2022", a one-digit day padded with a blank) and __TIME__ ("16:52:47"). */
    static juce::String makeBuildDateLine (const juce::String& buildDate, const juce::String& buildTime);

    juce::TextButton closeButton { "Close" };
    juce::String version;
    std::unique_ptr<juce::Drawable> logo;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutDialog)
};
