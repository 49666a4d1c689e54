// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/firmware/BuiltInFirmware.h"
#include "device/firmware/ComboModuleDFU.h"
#include "device/firmware/TModuleDFU.h"
#include "device/firmware/TyxInterfaceModuleDFU.h"
#include "device/models/TDMConfiguration.h"

class Controller;

/**
    Keeps the firmware of the unit and of its TDM and combination modules current.

    It owns the three firmware updaters of the program (the unit's own firmware, the
    TDM module and the combination module). When the main window has been created,
    checkFirmwareUpdate() compares the unit's and the combination module's firmware
    with the images built into the program, or marks the TDM module for a comparison
    at the next report of the TDM registers; an older one is offered for update as a
    Yes/No question in the notification queue, at most one offer per window.

    Every firmware job of the program, whether started here or by the firmware
    commands, ends in firmwareDone(). A firmware job runs while one of the updaters
    holds one (isJobRunning()); queued messages and the quit timer wait meanwhile.

    Message thread only.
*/
class TyxFirmware : public TDMConfiguration::RegisterListener
{
public:
    //==============================================================================
    /** Builds the updaters and listens to the TDM model's register reports. */
    explicit TyxFirmware (Controller& controller);

    /** Stops listening to the TDM model first, then drops the combination module's,
        the TDM module's and the unit's updater; jobs still held end without a report. */
    ~TyxFirmware() override;

    //==============================================================================
    /** The version check for a main window just created: with "AutoFirmwareUpdate" on,
        offers the unit's image when the unit runs older firmware, else the combination
        module's when its firmware register reads older, else arms the TDM check. */
    void checkFirmwareUpdate();

    /** The TDM model read or wrote its registers: when the check is armed, it is
        disarmed and the TDM module's image offered if its firmware is older or not
        loaded. */
    void tdmRegistersChanged() override;

    //==============================================================================
    /** Starts the update of the unit with the built-in image: switches it into its
        firmware-upgrade mode and waits for it to come back. Without a current unit or
        one with no firmware-upgrade interface nothing happens.

        None of the three starts while a firmware job runs: a second job would cut the
        transfer under way. None stops the heartbeat. */
    void updateInterfaceModuleFirmware();

    /** Starts the update of the TDM module with the built-in image. */
    void updateTModuleFirmware();

    /** Starts the update of the combination module with the built-in image. */
    void updateCModuleFirmware();

    /** The end of every firmware job: shows a non-empty error text at once (or ahead of
        every waiting notification while a box is open), reads the session again and
        announces it, and starts the heartbeat again. */
    void firmwareDone (const juce::String& error);

    /** True while one of the updaters holds a job. */
    bool isJobRunning() const noexcept;

    /** A quit asked while a job runs: the job is never cut off, so quit runs (on the
        message thread) when it has ended, instead of the session read, and the job's
        progress window says so. False, and nothing happens, when no job runs. */
    bool deferQuitUntilJobEnds (std::function<void()> quit);

    /** The line the progress window of a job shows once a quit waits for it. */
    static constexpr const char* quitWaitsNote = "The program quits when this update has finished.";

    //==============================================================================
    /** The questions of the three offers; each names the version of the built-in image. */
    static juce::String getUnitOfferText();
    static juce::String getComboModuleOfferText();
    static juce::String getTModuleOfferText();

    //==============================================================================
    TyxInterfaceModuleDFU interfaceUpdater;
    TModuleDFU tModuleUpdater;
    ComboModuleDFU comboModuleUpdater;
    Controller& controller;

    /** Set by the version check when the TDM module's version is to be compared at the
        next register report. */
    bool tModuleCheckPending = false;

    /** The built-in images are placeholders unless the build carries the maker's
        images; a placeholder may only go to a simulated unit. */
    static bool mayReceive (const TyxXUInterface* unit, const FirmwareImage& image);

private:
    std::function<void()> pendingQuit;

    //==============================================================================
    /** Asks the question through the notification queue; "Yes" runs update. */
    void offer (const juce::String& text, void (TyxFirmware::*update)());

    /** The completion every job started here ends in. */
    std::function<void (juce::String)> makeCompletion();

    juce::Component* getMainWindow() const;

    /** Ends the job before it starts when the current unit may not receive the image. */
    bool refusesImage (const FirmwareImage& image);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TyxFirmware)
};
