// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxCModule.h"

// Gives the same channel types for every index and leaves names and full scale to TyxModule's
// defaults, such as "OUT1".
juce::uint8 TyxCModule::getType() const { return ModuleType::cModule; }
juce::String TyxCModule::getName() const { return "Tyx-C"; }
int TyxCModule::getOutputType (int) const { return ChannelType::lineOutput; }
int TyxCModule::getInputType (int) const { return ChannelType::micInput; }
bool TyxCModule::supportsCalibration() const { return true; }
