// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxTModule.h"

// Describes a TDM port by fixed answers, apart from two: getType() returns the code given here,
// and the clock source depends on the slot.
TyxTModule::TyxTModule (juce::uint8 moduleType)
    : type (moduleType)
{
}

juce::uint8 TyxTModule::getType() const { return type; }
juce::String TyxTModule::getName() const { return "Tyx-T"; }
int TyxTModule::getOutputType (int) const { return ChannelType::tdmOutput; }
int TyxTModule::getInputType (int) const { return ChannelType::tdmInput; }
// Labels count from one: index 0 gives "TDM OUT1".
juce::String TyxTModule::getOutputName (int index) const { return numbered ("TDM OUT", index); }
juce::String TyxTModule::getInputName (int index) const { return numbered ("TDM IN", index); }

// The port can clock the unit; the id says which slot it comes from.
juce::Array<ClockSourceInfo> TyxTModule::getSupportedClockSources() const
{
    // Slot 0 gives tdmSlot0; any other value gives tdmSlot1.
    return { ClockSourceInfo { slot == 0 ? (int) ClockSource::tdmSlot0 : (int) ClockSource::tdmSlot1, "TDM" } };
}

int TyxTModule::getHighestSampleRate() const { return 48000; }
