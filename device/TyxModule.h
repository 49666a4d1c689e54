// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/ClockSourceInfo.h"
#include "device/ModuleCodes.h"

#include <memory>

//==============================================================================
/**
    The description of one module slot of a unit: which module sits there, where its
    channels fall in the unit's numbering, and the fixed facts of its kind.

    A slot without a recognised module holds a plain TyxModule: no channels, type 0.
    Module objects send no requests and never change once the unit is built.

    The index argument of the channel operations is the channel's index within the
    module (0 = its first channel), not its number in the unit; callers keep it below
    numInputs or numOutputs.
*/
class TyxModule
{
public:
    TyxModule() = default;
    virtual ~TyxModule() = default;

    //==============================================================================
    /** Builds the module object for a ModuleType code, placed in the unit's numbering.
        Codes without a module class of their own (0, 8, 10, 12-15) give a plain
        TyxModule with no channels and actual type 0; the others get their channel
        counts here (A, S, L, C, H: 4 inputs and 2 outputs; M and T: 10 and 10).
    */
    static std::unique_ptr<TyxModule> create (juce::uint8 moduleType, int slot, juce::uint8 actualType,
                                              juce::uint16 hardwareRevision, int firstInput, int firstOutput);

    //==============================================================================
    /** The ModuleType code. */
    virtual juce::uint8 getType() const;

    /** The module's name, such as "Tyx-A"; its last letter stands for it in the
        unit's model name. */
    virtual juce::String getName() const;

    /** The ChannelType of an output; -1 when the module has none. */
    virtual int getOutputType (int index) const;

    /** The ChannelType of an input; -1 when the module has none. */
    virtual int getInputType (int index) const;

    /** The label of an output, such as "AMP1". */
    virtual juce::String getOutputName (int index) const;

    /** The label of an input, such as "MIC1". */
    virtual juce::String getInputName (int index) const;

    /** The full scale of an output in volts: converts the output level limit between
        volts and its raw value. */
    virtual double getOutputFullScale (int index) const;

    /** True when the unit keeps calibration data for this module. */
    virtual bool supportsCalibration() const;

    /** The clock sources this module adds to the unit's own. */
    virtual juce::Array<ClockSourceInfo> getSupportedClockSources() const;

    /** The highest sample rate in hertz. */
    virtual int getHighestSampleRate() const;

    //==============================================================================
    /** 0 ("Center slot") or 1 ("Outer slot"). */
    int slot = 0;

    /** The ActualModuleType code; 0 for a plain TyxModule. */
    juce::uint8 actualType = 0;

    /** The unit's firmware version AND 0xF000 from firmware 0x3000 on, else 0. */
    juce::uint16 hardwareRevision = 0;

    /** The unit-wide number of the module's first input. */
    int firstInput = 0;
    int numInputs = 0;

    /** The unit-wide number of the module's first output. */
    int firstOutput = 0;
    int numOutputs = 0;

protected:
    /** "MIC" and index 0 give "MIC1". */
    static juce::String numbered (const char* label, int index);

    /** The inputs of a module that monitors its own output: two microphones, then
        "VMON" and "IMON". */
    static juce::String monitorInputName (int index);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxModule)
};
