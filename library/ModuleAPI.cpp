// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/ModuleAPI.h"

// Holds the unit, error-text pointer and slot number for subclasses and answers every parameter
// request with the fixed code 10, without contacting the unit, so a request that a subclass does
// not override still gives a defined result.
ModuleAPI::ModuleAPI (juce::ReferenceCountedObjectPtr<TyxXUInterface> unitToUse, juce::String* lastErrorToUse, juce::uint8 slotIndex)
    : unit (std::move (unitToUse))
    , lastError (lastErrorToUse)
    , slot (slotIndex)
{
}

ModuleAPI::~ModuleAPI() = default;

int ModuleAPI::getIntParameter (int, int*) { return noParameters; }
int ModuleAPI::setIntParameter (int, int) { return noParameters; }
int ModuleAPI::getDoubleParameter (int, double*) { return noParameters; }
int ModuleAPI::setDoubleParameter (int, double) { return noParameters; }
int ModuleAPI::writeCachedRegisters() { return noParameters; }
