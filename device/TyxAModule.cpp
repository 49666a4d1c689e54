// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxAModule.h"

// Answers TyxModule's queries for amplifier outputs and microphone inputs. The index matters only
// for the names, which count from one, so output 0 is "AMP1". Calibration support depends on
// hardwareRevision, which TyxModule::create() fills in after construction.
juce::uint8 TyxAModule::getType() const { return ModuleType::aModule; }
juce::String TyxAModule::getName() const { return "Tyx-A"; }
int TyxAModule::getOutputType (int) const { return ChannelType::amplifierOutput; }
int TyxAModule::getInputType (int) const { return ChannelType::micInput; }
juce::String TyxAModule::getOutputName (int index) const { return numbered ("AMP", index); }
juce::String TyxAModule::getInputName (int index) const { return numbered ("MIC", index); }
double TyxAModule::getOutputFullScale (int) const { return 13.5; }

// Calibration data came with the hardware generation of firmware 0x3000.
bool TyxAModule::supportsCalibration() const { return hardwareRevision >= 0x3000; }
