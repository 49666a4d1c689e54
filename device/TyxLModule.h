// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxModule.h"

/** The L module: line outputs and microphone inputs. */
class TyxLModule : public TyxModule
{
public:
    TyxLModule() = default;

    juce::uint8 getType() const override;
    juce::String getName() const override;
    int getOutputType (int index) const override;
    int getInputType (int index) const override;
    // The index counts from zero within the module and the name from one: output 0 is "LINE1".
    juce::String getOutputName (int index) const override;
    juce::String getInputName (int index) const override;
    double getOutputFullScale (int index) const override;
    // Reads hardwareRevision, so the answer holds only once TyxModule::create() has set that
    // field.
    bool supportsCalibration() const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxLModule)
};
