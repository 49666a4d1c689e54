// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxModule.h"

/** The M module: the digital bus ("MB"). */
class TyxMModule : public TyxModule
{
public:
    TyxMModule() = default;

    juce::uint8 getType() const override;
    juce::String getName() const override;
    int getOutputType (int index) const override;
    int getInputType (int index) const override;
    // Inputs and outputs share one label, so a name alone does not tell the direction: index 0 is
    // "MB1" in both.
    juce::String getOutputName (int index) const override;
    juce::String getInputName (int index) const override;
    // Overridden because this module stops at 48000, below TyxModule's 192000.
    int getHighestSampleRate() const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxMModule)
};
