// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterface.h"

/**
    The parameters of one module slot of the library's unit, addressed by number.

    This base answers every request with "the module has no parameters" (10); the
    combination and TDM modules have subclasses. The object keeps its unit alive:
    after the unit is unplugged its requests simply fail.
*/
class ModuleAPI
{
public:
    /** lastError is the library's error text; it must outlive this object. */
    ModuleAPI (juce::ReferenceCountedObjectPtr<TyxXUInterface> unit, juce::String* lastError, juce::uint8 slot);

    virtual ~ModuleAPI();

    //==============================================================================
    /** Each returns a result code of the C interface; the value pointer is not
        touched by this base. */
    virtual int getIntParameter (int id, int* value);
    virtual int setIntParameter (int id, int value);
    virtual int getDoubleParameter (int id, double* value);
    virtual int setDoubleParameter (int id, double value);

    /** Sends registers the object caches (TDM module). */
    virtual int writeCachedRegisters();

    /** The result of a module that has no parameters. */
    static constexpr int noParameters = 10;

    /** The unit the object was made for. */
    TyxXUInterface& getUnit() const noexcept { return *unit; }

protected:
    //==============================================================================
    juce::ReferenceCountedObjectPtr<TyxXUInterface> unit;
    juce::String* lastError; // no parameter operation writes it: kept for the owner's bookkeeping
    juce::uint8 slot;        // the module number of every register request

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleAPI)
};
