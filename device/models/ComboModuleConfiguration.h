// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/TyxXUInterfaces.h"
#include "device/codecs/ComboRegisterCodec.h"
#include "device/jobs/BackgroundJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/**
    The register model of the combination module: its 5 V and variable DC supplies
    with the over-current guard, eight auxiliary outputs and inputs, the supply
    monitor and the pressure, temperature and humidity sensor.

    It keeps a cache of the module's 13 registers and the editable settings in a
    "ComboModule" value tree, which the session places under its "Modules" node and
    the combination page edits. Every setter writes its register to the current unit
    at once and puts the request's result text into the session's error value
    (setDCPower() leaves that to its callers). The module addressed is the one the
    program serves on that unit (TyxXUInterface::getServedModuleNumber).

    Message thread only, except the body of a register read, which runs on a worker.
*/
class ComboModuleConfiguration
{
public:
    //==============================================================================
    /** One of the four current ranges of the variable supply. */
    struct CurrentRange
    {
        juce::String label;
        juce::String unit;
        double fullScale;      // amperes
        double amperesPerStep; // fullScale / 4000
        double displayFactor;  // amperes to the unit
    };

    static constexpr int numRegisters = ComboRegisterCodec::numRegisters;
    static constexpr int numRanges = ComboRegisterCodec::numRanges;

    /** The highest over-current threshold in steps of any range. */
    static constexpr int maxThresholdSteps = ComboRegisterCodec::maxThresholdSteps;

    static constexpr int minTargetMillivolts = ComboRegisterCodec::minTargetMillivolts;
    static constexpr int maxTargetMillivolts = ComboRegisterCodec::maxTargetMillivolts;

    /** The pauses the module needs during a read; tests shorten them. */
    struct Pacing
    {
        int initialPauseMs = 500; // before the first register
        int pauseMs = 100;        // after each register
    };

    //==============================================================================
    /**
        The body of a register read, apart from any window: run() reads registers 0 to
        12 on a worker thread into its own array, complete() hands the outcome to the
        model on the message thread.
    */
    class RegisterRead
    {
    public:
        RegisterRead (ComboModuleConfiguration& owner, TyxXUInterface::Ptr unit, Pacing pacing);

        /** Reads the registers in turn, pausing before the first and after each one.
            pause (ms) returns false when the read is to stop early; setProgress
            receives 0 to 12/13. */
        void run (const std::function<bool (int milliseconds)>& pause, const std::function<void (double)>& setProgress);

        /** Message thread, after run(): the model takes the values (when all of them
            were read without error) and then deletes the task that carried the read. */
        void complete();

        const int initialPauseMs;
        const int pauseMs;
        const juce::uint8 module;
        ComboModuleConfiguration& owner;
        juce::String error;
        TyxXUInterface::Ptr unit;
        juce::Array<juce::uint16> values;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegisterRead)
    };

    /** A register read as a background job, in the program a modal progress window:
        "Tyx-C module", "Reading...", a progress bar and a "Cancel" button. The model
        owns it until the read completes. */
    class ReadRegistersTask : public BackgroundJob
    {
    public:
        ReadRegistersTask (std::unique_ptr<RegisterRead> read, juce::Component* centreAround,
                           const JobWorker::Factory& makeWorker);
        ~ReadRegistersTask() override;

        void run() override;
        void threadComplete (bool userPressedCancel) override;

        /** Set when a later read waits for this one: the body ends at its next pause. */
        std::atomic<bool> replaced { false };

    private:
        std::unique_ptr<RegisterRead> read;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadRegistersTask)
    };

    //==============================================================================
    /** Builds the default settings, the live tree as a copy of them and the ranges.
        The unit list and the value must outlive the model. */
    ComboModuleConfiguration (TyxXUInterfaces& units, juce::Value& userMessage);

    /** Ends a read still running. */
    ~ComboModuleConfiguration();

    //==============================================================================
    /** The range at "DC_CURRENT_RANGE", limited to 0..3. */
    const CurrentRange& getCurrentRange() const;

    /** Writes register 4 (both supplies and the target voltage) from the tree. Returns
        the error text; without a current unit nothing is sent and the text is empty. */
    juce::String setDCPower();

    /** Stores "VARIABLE_DC_POWER_ENABLED" and writes register 4. */
    void setVariableDCPowerEnabled (bool enabled);

    /** A bit (0..7) of "AUX_OUTPUT". */
    bool getAuxOutputBit (int bit) const;

    /** Sets or clears a bit (0..7) of "AUX_OUTPUT" and writes register 3. */
    void setAuxOutputBit (int bit, bool on);

    /** Stores "OVER_CURRENT_THRESHOLD_AMPERES", then writeOverCurrentThreshold(). */
    void setOverCurrentThreshold (double amperes);

    /** Limits the stored threshold to the highest one of the current range, stores it
        back and writes register 6 (threshold and range). */
    void writeOverCurrentThreshold();

    /** Takes over the settings of a "ComboModule" tree (a session file's, or the
        default tree on reset) and writes registers 4, 3 and 6, stopping at the first
        failure. Any other tree gives "Invalid file format" and changes nothing. A read
        under way then fills the register cache only: the settings stay the loaded ones. */
    void loadFromTree (const juce::ValueTree& source);

    /** The session's read of the unit: puts the model's tree under the session's
        "Modules" node (once) and starts reading all registers of a connected unit.
        Asked while a read runs, the read starts once that one has ended, at its next
        pause, taking nothing; the caller does not wait for it. */
    void buildTreeFromHardware (juce::ValueTree& modules);

    /** True while a register read is held. */
    bool isReading() const noexcept { return readTask != nullptr; }

    //==============================================================================
    /** Register 4 from settings: bit 15 the 5 V supply, bit 14 the variable supply,
        bits 12-0 its target, limited to 600..5000 mV (0 while it is off). */
    static juce::uint16 encodeDCPower (const juce::ValueTree& settings);

    /** Register 6 from settings: bits 14-12 the range (limited to 0..3), bits 11-0 the
        threshold in steps of that range, rounded (halves to even) to 0..4080. */
    juce::uint16 encodeThreshold (const juce::ValueTree& settings) const;

    /** Register 3 from an output byte: the byte in the high half, low half 0. */
    static juce::uint16 encodeAuxOutput (int auxOutput) noexcept;

    /** The record of a range index, limited to 0..3. */
    const CurrentRange& getRange (int index) const;

    //==============================================================================
    juce::Value& userMessage;

    /** The module's registers 0..12 as last read. Register 0 is the module's firmware
        version; 0 to 3 read 0xFFFF while a session read is under way. */
    std::array<juce::uint16, numRegisters> registers {};

    /** The component the read's progress window is centred on; none centres it on
        the screen. */
    std::function<juce::Component*()> findMainWindow;

    /** Makes the worker of each read: a progress window over the main window unless
        replaced (a test without a display runs the reads on plain threads). */
    JobWorker::Factory makeWorker = JobWorker::makeProgressWindow;

    Pacing pacing;

    /** Whether the settings are of the current unit; while another unit's read is still
        to come they are not, and nothing is written. None: they always are. */
    std::function<bool()> holdsCurrentUnit;

    /** The settings as built, never changed; a session reset loads them. */
    const juce::ValueTree defaultTree;

    /** The live settings, shared with the session tree and the combination page. */
    juce::ValueTree comboTree;

    const std::array<CurrentRange, numRanges> ranges;

private:
    //==============================================================================
    TyxXUInterface::Ptr getCurrentUnit();

    /** The current unit when the settings are of it, else null. */
    TyxXUInterface::Ptr getUnitToWrite();
    void setMessage (const juce::String& text);
    juce::String writeRegister (TyxXUInterface& unit, juce::uint8 address, juce::uint16 value);
    void readFinished (RegisterRead& read);
    void startRead();

    static juce::ValueTree makeDefaultTree();
    static std::array<CurrentRange, numRanges> makeRanges();

    TyxXUInterfaces& units;
    std::unique_ptr<ReadRegistersTask> readTask;

    // Settings were loaded while readTask ran: what it found may be from before the writes.
    bool loadedDuringRead = false;

    // A read was asked for while readTask ran; it starts when that one has ended.
    bool readAgain = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboModuleConfiguration)
};
