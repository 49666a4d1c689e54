// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxSModule.h"

juce::uint8 TyxSModule::getType() const { return ModuleType::sModule; }
juce::String TyxSModule::getName() const { return "Tyx-S"; }
int TyxSModule::getOutputType (int) const { return ChannelType::amplifierOutput; }

int TyxSModule::getInputType (int index) const
{
    if (index == 2)
        return ChannelType::speakerVoltageMonitor;

    if (index == 3)
        return ChannelType::speakerCurrentMonitor;

    return ChannelType::micInput;
}

// The second output keeps the label "AMP1" whatever its index: that is how the
// front panel names it.
juce::String TyxSModule::getOutputName (int index) const { return index == 0 ? "SPKR" : "AMP1"; }

juce::String TyxSModule::getInputName (int index) const { return monitorInputName (index); }

double TyxSModule::getOutputFullScale (int) const { return 13.5; }
bool TyxSModule::supportsCalibration() const { return true; }
