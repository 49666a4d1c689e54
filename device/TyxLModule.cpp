// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxLModule.h"

juce::uint8 TyxLModule::getType() const { return ModuleType::lModule; }
juce::String TyxLModule::getName() const { return "Tyx-L"; }
int TyxLModule::getOutputType (int) const { return ChannelType::lineOutput; }
int TyxLModule::getInputType (int) const { return ChannelType::micInput; }
juce::String TyxLModule::getOutputName (int index) const { return numbered ("LINE", index); }
juce::String TyxLModule::getInputName (int index) const { return numbered ("MIC", index); }

// The single-precision constant nearest 16 * sqrt (2), widened: the firmware's own value.
double TyxLModule::getOutputFullScale (int) const { return (double) 22.627416610717773f; }

// Calibration data came with the hardware generation of firmware 0x3000.
bool TyxLModule::supportsCalibration() const { return hardwareRevision >= 0x3000; }
