// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/CustomDeviceNamePropertyComponent.h"

#include "app/ProjectInfo.h"

namespace
{
juce::String getAllowedCharacters()
{
    juce::String allowed;

    for (juce::juce_wchar c = 0x20; c <= 0x7E; ++c)
        allowed += juce::String::charToString (c);

    return allowed;
}
} // namespace

CustomDeviceNamePropertyComponent::CustomDeviceNamePropertyComponent (TyxXUInterface::Ptr unitToUse)
    : juce::PropertyComponent ("Custom name", 25)
    , unit (std::move (unitToUse))
{
    editor.setInputRestrictions (maximumLength, getAllowedCharacters());

    editor.onReturnKey = [this]
    { writeCustomName(); };
    editor.onTextChange = [this]
    { writeButton.setEnabled (! editor.isEmpty()); };
    writeButton.onClick = [this]
    { writeCustomName(); };
    resetButton.onClick = [this]
    { resetCustomName(); };

    addAndMakeVisible (editor);
    addAndMakeVisible (writeButton);
    addAndMakeVisible (resetButton);
}

CustomDeviceNamePropertyComponent::~CustomDeviceNamePropertyComponent() = default;

void CustomDeviceNamePropertyComponent::resized()
{
    auto area = getLookAndFeel().getPropertyComponentContentPosition (*this);
    area.setWidth (area.getWidth() - 140);
    editor.setBounds (area);

    writeButton.setBounds (editor.getRight() + 10, editor.getY(), 60, editor.getHeight());
    resetButton.setBounds (writeButton.getRight() + 10, editor.getY(), 60, editor.getHeight());
}

void CustomDeviceNamePropertyComponent::refresh()
{
    editor.setText (unit->customName, false);
    writeButton.setEnabled (! editor.isEmpty());
    resetButton.setEnabled (unit->customName.isNotEmpty());
}

void CustomDeviceNamePropertyComponent::writeCustomName()
{
    if (editor.getText() == unit->customName)
        return;

    askThenWrite ("Write custom device name to flash memory?", "Write", false,
                  "Power cycle this Tyx to apply the name change.");
}

void CustomDeviceNamePropertyComponent::resetCustomName()
{
    askThenWrite ("Erase custom device name from flash memory?", "Erase", true,
                  "Power cycle this Tyx to restore the original device name.");
}

void CustomDeviceNamePropertyComponent::askThenWrite (const juce::String& question, const juce::String& action,
                                                      bool erase, const juce::String& successText)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (ProjectInfo::projectName)
                             .withMessage (question)
                             .withButton (action)
                             .withButton ("Cancel")
                             .withAssociatedComponent (getTopLevelComponent());

    // A rebuild may delete the row while the question is open: then the answer is dropped.
    juce::AlertWindow::showAsync (options,
                                  [safe = juce::Component::SafePointer<CustomDeviceNamePropertyComponent> (this), erase,
                                   successText] (int result)
                                  {
                                      if (result == 1 && safe != nullptr)
                                          safe->write (erase ? juce::String() : safe->editor.getText(), successText);
                                  });
}

void CustomDeviceNamePropertyComponent::write (const juce::String& name, const juce::String& successText)
{
    const auto error = unit->setCustomName (name);

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle (ProjectInfo::projectName)
                                      .withMessage (error.isEmpty() ? successText : error)
                                      .withButton ("Close")
                                      .withAssociatedComponent (getTopLevelComponent()),
                                  static_cast<juce::ModalComponentManager::Callback*> (nullptr));

    if (error.isEmpty())
        refresh();
}
