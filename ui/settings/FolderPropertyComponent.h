// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The "Log directory" row: the folder of the diagnostic log as editable text, with a
    "…" button that opens a folder chooser.

    The text follows the setting "DiagnosticLoggingDirectory". A typed text is stored
    only when it names an existing folder by an absolute path; anything else snaps
    back to the setting without a message.
*/
class FolderPropertyComponent : public juce::TextPropertyComponent
    , public juce::Button::Listener
    , public juce::Value::Listener
{
public:
    /** A row for the "DiagnosticLoggingDirectory" of the settings tree. */
    explicit FolderPropertyComponent (juce::ValueTree settings);
    ~FolderPropertyComponent() override;

    /** The text field in the content area and the button just left of it. */
    void resized() override;

    /** Stores the text into the setting when it names an existing folder, then shows
        the setting again. */
    void setText (const juce::String& newText) override;

    /** The setting's text. */
    juce::String getText() const override;

    /** The setting changed: the text field follows it. */
    void valueChanged (juce::Value& changed) override;

    /** Opens the folder chooser, replacing one that still runs. */
    void buttonClicked (juce::Button*) override;

    juce::TextButton chooseButton;
    juce::Value folder;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderPropertyComponent)
};
