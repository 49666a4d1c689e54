// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxModule.h"

/** The C module: DC supply, auxiliary bits and sensors; its channels take their place in the numbering but are not shown. */
class TyxCModule : public TyxModule
{
public:
    TyxCModule() = default;

    juce::uint8 getType() const override;
    juce::String getName() const override;
    int getOutputType (int index) const override;
    int getInputType (int index) const override;
    bool supportsCalibration() const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxCModule)
};
