// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxModule.h"

/** The T module: a TDM digital audio port. Three generations share the class and keep
    their ModuleType code (5, 6 or 11), so two T modules may differ in type. */
class TyxTModule : public TyxModule
{
public:
    explicit TyxTModule (juce::uint8 moduleType = ModuleType::tModule);

    juce::uint8 getType() const override;
    juce::String getName() const override;
    int getOutputType (int index) const override;
    int getInputType (int index) const override;
    juce::String getOutputName (int index) const override;
    juce::String getInputName (int index) const override;
    juce::Array<ClockSourceInfo> getSupportedClockSources() const override;
    int getHighestSampleRate() const override;

    /** The ModuleType this module was built for: 5, 6 or 11. */
    juce::uint8 type = ModuleType::tModule;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxTModule)
};
