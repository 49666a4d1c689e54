// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/FolderPropertyComponent.h"

#include "app/settings/ApplicationSettings.h"
#include "ids/Ids.h"

FolderPropertyComponent::FolderPropertyComponent (juce::ValueTree settings)
    : juce::TextPropertyComponent ("Log directory", 1000, false, true)
    , chooseButton (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")))
{
    addAndMakeVisible (chooseButton);
    chooseButton.addListener (this);

    folder.referTo (settings.getPropertyAsValue (ids().DiagnosticLoggingDirectory, nullptr));
    folder.addListener (this);

    setColour (juce::TextPropertyComponent::outlineColourId, juce::Colour (0xffd3d3d3));
}

FolderPropertyComponent::~FolderPropertyComponent()
{
    folder.removeListener (this);
    chooseButton.removeListener (this);
}

void FolderPropertyComponent::resized()
{
    juce::TextPropertyComponent::resized();

    if (auto* field = getChildComponent (0))
        chooseButton.setBounds (field->getX() - 40, field->getY(), 35, field->getHeight());
}

void FolderPropertyComponent::setText (const juce::String& newText)
{
    // Only an absolute path counts: a relative one would depend on where the program
    // was started, and the log ignores such a setting anyway.
    const auto candidate = ApplicationSettings::toAbsoluteFile (newText);

    if (newText.isNotEmpty() && candidate.exists() && ! candidate.existsAsFile())
        folder = newText;

    refresh();
}

juce::String FolderPropertyComponent::getText() const
{
    return folder.toString();
}

void FolderPropertyComponent::valueChanged (juce::Value& changed)
{
    if (changed.refersToSameSourceAs (folder))
        refresh();
}

void FolderPropertyComponent::buttonClicked (juce::Button*)
{
    chooser = std::make_unique<juce::FileChooser> ("Choose a folder...", ApplicationSettings::toAbsoluteFile (getText()),
                                                   juce::String(), true, false);

    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::useTreeView;

    chooser->launchAsync (chooserFlags,
                          [this] (const juce::FileChooser& finished)
                          {
                              const auto path = finished.getResult().getFullPathName();

                              if (path.isNotEmpty())
                              {
                                  setText (path);
                                  refresh();
                              }

                              // Safe here: the chooser has closed its dialog and touches nothing after this call.
                              chooser = nullptr;
                          });
}
