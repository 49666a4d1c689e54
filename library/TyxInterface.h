// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterfaces.h"
#include "library/ModuleAPI.h"

/**
    The library's one state object: the unit list, watching a bus whose arrivals and
    removals are taken in by poll() on the caller's thread, with the error text of the
    last channel request and one module-parameter object per slot of the unit that was
    current when the object was made.
*/
class TyxInterface : public TyxXUInterfaces
{
public:
    /** Finds the units plugged in now and makes the module-parameter objects for the
        current one (none below firmware 0x4820). */
    TyxInterface();

    /** The module-parameter objects go first, then the list. */
    ~TyxInterface() override;

    //==============================================================================
    /** A unit's channel: the module that holds it and its index within the module;
        no module when none holds it. */
    struct Channel
    {
        const TyxModule* module = nullptr;
        int index = 0;

        bool exists() const noexcept { return module != nullptr; }
        int getInputType() const { return exists() ? module->getInputType (index) : -1; }
        int getOutputType() const { return exists() ? module->getOutputType (index) : -1; }
    };

    /** The module of an input (output): the first, in slot order, at which the channel
        number is below the running sum of the counts. */
    static Channel findInput (const TyxXUInterface& unit, int channel);
    static Channel findOutput (const TyxXUInterface& unit, int channel);

    /** True for a microphone input: it has gain, constant current and TEDS. */
    static bool isMicrophoneInput (const TyxXUInterface& unit, int channel);

    /** True for an amplifier, line or headphone output: it has gain and a level limit. */
    static bool isLevelOutput (const TyxXUInterface& unit, int channel);

    //==============================================================================
    /** Reads the data sheet of an input, decodes it and writes it as JSON text into the
        caller's buffer; required, when not null, gets the text's length. Returns a
        result code of the C interface. */
    int getTEDSProperties (int channel, char* buffer, size_t size, size_t* required);

    /** Copies a text into a caller's buffer as UTF-8: at most size - 1 bytes, cut
        between whole characters, and a terminating zero; nothing for a null buffer or
        a size of 0. */
    static void copyText (const juce::String& text, char* buffer, size_t size);

    /** Keeps the text of a channel function's request (empty when it worked) and
        returns the result code for it: TYX_OK, or TYX_REQUEST_FAILED. */
    int keepError (const juce::String& text);

    /** A copy of lastError. */
    juce::String getLastError();

    //==============================================================================
    /** The text of the last request of a channel function; empty when it worked.
        Written and read under the list lock: calls may come from several threads. */
    juce::String lastError;

    /** One per slot of the unit that was current at construction, in slot order. */
    juce::OwnedArray<ModuleAPI> moduleAPIs;

private:
    void createModuleAPIs();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxInterface)
};
