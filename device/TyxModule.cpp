// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TyxModule.h"

#include "device/TyxAModule.h"
#include "device/TyxCModule.h"
#include "device/TyxHModule.h"
#include "device/TyxLModule.h"
#include "device/TyxMModule.h"
#include "device/TyxSModule.h"
#include "device/TyxTModule.h"

// Turns a slot's module type code into the matching TyxModule object and supplies the answers that
// subclasses inherit. create() picks the class and the channel counts in one switch, then fills
// the common fields, so a module is complete only when create() returns. The base class itself
// stands for a slot without channels, which is why its defaults are neutral.
std::unique_ptr<TyxModule> TyxModule::create (juce::uint8 moduleType, int slot, juce::uint8 actualType,
                                              juce::uint16 hardwareRevision, int firstInput, int firstOutput)
{
    std::unique_ptr<TyxModule> module;
    // The counts for the A, S, L, C and H modules; the other cases replace them.
    int inputs = 4, outputs = 2;

    switch (moduleType)
    {
        case ModuleType::aModule:
            module = std::make_unique<TyxAModule>();
            break;
        case ModuleType::sModule:
            module = std::make_unique<TyxSModule>();
            break;
        case ModuleType::lModule:
            module = std::make_unique<TyxLModule>();
            break;
        case ModuleType::cModule:
            module = std::make_unique<TyxCModule>();
            break;
        case ModuleType::hModule:
            module = std::make_unique<TyxHModule>();
            break;

        case ModuleType::mModule:
            module = std::make_unique<TyxMModule>();
            inputs = outputs = 10;
            break;

        case ModuleType::tModule:
        case ModuleType::tModuleV2:
        case ModuleType::tModuleV3:
            // One class serves three type codes, so it has to be told which one it stands for.
            module = std::make_unique<TyxTModule> (moduleType);
            inputs = outputs = 10;
            break;

        default:
            // An empty slot, or a module this software does not know: no channels.
            module = std::make_unique<TyxModule>();
            inputs = outputs = 0;
            // Replaces the code passed in, so that a slot of unknown type does not carry the
            // actual type of a real module.
            actualType = ActualModuleType::noModule;
            break;
    }

    module->slot = slot;
    module->actualType = actualType;
    module->hardwareRevision = hardwareRevision;
    // The caller supplies the first channel numbers, and they are stored even when the counts are
    // 0. With firstInput 4 and four inputs, the module covers channels 4 to 7.
    module->firstInput = firstInput;
    module->numInputs = inputs;
    module->firstOutput = firstOutput;
    module->numOutputs = outputs;
    return module;
}

// Indices count from zero and labels from one: "MIC" with index 0 gives "MIC1".
juce::String TyxModule::numbered (const char* label, int index)
{
    return juce::String (label) + juce::String (index + 1);
}

// For modules with two microphones followed by two monitors: indices 0 to 3 give MIC1, MIC2, VMON,
// IMON.
juce::String TyxModule::monitorInputName (int index)
{
    if (index == 2)
        return "VMON";

    if (index == 3)
        return "IMON";

    return numbered ("MIC", index);
}

juce::uint8 TyxModule::getType() const { return ModuleType::none; }
juce::String TyxModule::getName() const { return "No module"; }
int TyxModule::getOutputType (int) const { return ChannelType::none; }
int TyxModule::getInputType (int) const { return ChannelType::none; }
juce::String TyxModule::getOutputName (int index) const { return numbered ("OUT", index); }
juce::String TyxModule::getInputName (int index) const { return numbered ("IN", index); }
double TyxModule::getOutputFullScale (int) const { return 1.0; }
bool TyxModule::supportsCalibration() const { return false; }
juce::Array<ClockSourceInfo> TyxModule::getSupportedClockSources() const { return {}; }
// The default ceiling; a module with a lower one has to override it, as TyxMModule does with
// 48000.
int TyxModule::getHighestSampleRate() const { return 192000; }
