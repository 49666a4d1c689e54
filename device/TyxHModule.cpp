// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxHModule.h"

// Describes headphone outputs and a mixed set of inputs, where the index decides the kind: 0 and 1
// are microphones, 2 and 3 the monitors.
juce::uint8 TyxHModule::getType() const { return ModuleType::hModule; }
juce::String TyxHModule::getName() const { return "Tyx-H"; }
int TyxHModule::getOutputType (int) const { return ChannelType::headphoneOutput; }

int TyxHModule::getInputType (int index) const
{
    if (index == 2)
        return ChannelType::headphoneVoltageMonitor;

    if (index == 3)
        return ChannelType::headphoneCurrentMonitor;

    return ChannelType::micInput;
}

juce::String TyxHModule::getOutputName (int index) const { return index == 0 ? "LEFT" : "RIGHT"; }

// The shared helper splits at the same indices as getInputType(), giving MIC1, MIC2, VMON, IMON;
// the two must change together.
juce::String TyxHModule::getInputName (int index) const { return monitorInputName (index); }

// The single-precision constant nearest 3 * sqrt (2), widened: the firmware's own value.
double TyxHModule::getOutputFullScale (int) const { return (double) 4.242640495300293f; }
bool TyxHModule::supportsCalibration() const { return true; }
