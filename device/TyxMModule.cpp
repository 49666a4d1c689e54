// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxMModule.h"

// Describes a module whose inputs and outputs are all digital bus channels. Both directions use
// the same names, "MB1" onwards, and the highest sample rate is 48000 instead of the base class's
// 192000.
juce::uint8 TyxMModule::getType() const { return ModuleType::mModule; }
juce::String TyxMModule::getName() const { return "Tyx-MB"; }
int TyxMModule::getOutputType (int) const { return ChannelType::digitalBusOutput; }
int TyxMModule::getInputType (int) const { return ChannelType::digitalBusInput; }
juce::String TyxMModule::getOutputName (int index) const { return numbered ("MB", index); }
juce::String TyxMModule::getInputName (int index) const { return numbered ("MB", index); }
int TyxMModule::getHighestSampleRate() const { return 48000; }
