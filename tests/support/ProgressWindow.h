// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn::test
{
/** The alert window in front of all modal components, as a task's progress window
    shows itself; nullptr while none is up. */
inline juce::AlertWindow* findProgressWindow()
{
    return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
}
} // namespace vorn::test
