// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/codecs/RegisterField.h"

/**
    The 13 registers of the combination module and the one place where their bits are
    laid out: the supplies, the over-current guard with its four current ranges, the
    auxiliary outputs and inputs, the supply monitor and the sensor readings.

    Pure functions, no GUI: the program's register model, its combination page and the
    shared library all use them. The model and the library write the same fields by
    two sets of rules, side by side:

    - the register model writes whole registers from its settings and makes them fit:
      the range limited to 0..3 in bits 14-12, the threshold rounded to the nearest
      step, the target voltage 0 while the variable supply is off, since a session
      file or the page may hold any value and the module must never see a wrong one;
    - the library changes one field of the register it has just read and leaves the
      rest as it found it: the range code as its caller gave it in bits 15-12 (codes
      without a range have no amperes per step), the threshold truncated, the target
      voltage written whatever the supply's state, because its callers drive the
      module register by register.

    Both cap the threshold at 4080 steps and the target voltage at 600..5000 mV.
*/
struct ComboRegisterCodec
{
    //==============================================================================
    enum Address : juce::uint8
    {
        firmwareAddress = 0,
        serialHighAddress = 1,
        serialLowAddress = 2,
        auxAddress = 3,
        dcPowerAddress = 4,
        voltageAddress = 5,
        thresholdAddress = 6,
        currentAddress = 7,
        // 8 and 9 are read into the cache and not interpreted.
        pressureAddress = 10,
        temperatureAddress = 11,
        humidityAddress = 12
    };

    static constexpr int numRegisters = 13;

    //==============================================================================
    /** Register 3: the outputs as written in the high byte, the input pins in the low. */
    static constexpr RegisterField auxOutputs { 8, 8 };
    static constexpr RegisterField auxInputs { 0, 8 };

    /** Register 4: the two supplies and the variable one's target (bit 13 written 0). */
    static constexpr RegisterField dc5VEnabled { 15, 1 };
    static constexpr RegisterField variableDCEnabled { 14, 1 };
    static constexpr RegisterField targetMillivolts { 0, 13 };

    /** Register 5: the measured supply voltage in millivolts. */
    static constexpr RegisterField measuredMillivolts { 0, 13 };

    /** Register 6: the current range, as the model writes it (bits 14-12) and as the
        library reads and writes it (bits 15-12), and the threshold in steps. */
    static constexpr RegisterField currentRange { 12, 3 };
    static constexpr RegisterField rangeCode { 12, 4 };
    static constexpr RegisterField thresholdSteps { 0, 12 };

    /** Register 7: the latched over-current flag and the measured current in steps. */
    static constexpr RegisterField overCurrentFlag { 15, 1 };
    static constexpr RegisterField currentSteps { 0, 12 };

    /** Registers 10-12: pressure in hectopascal, temperature in steps of 1/16 degree
        Celsius, relative humidity in percent; a field with all bits set has no reading. */
    static constexpr RegisterField pressureHectopascal { 0, 11 };
    static constexpr RegisterField temperatureSteps { 0, 10 };
    static constexpr RegisterField humidityPercent { 0, 7 };
    static constexpr double degreesPerTemperatureStep = 0.0625;

    static constexpr int minTargetMillivolts = 600;
    static constexpr int maxTargetMillivolts = 5000;

    /** The highest over-current threshold in steps of any range. */
    static constexpr int maxThresholdSteps = 4080;

    /** The four current ranges: their full scales in amperes, over 4000 steps each. */
    static constexpr int numRanges = 4;
    static constexpr double stepsPerFullScale = 4000.0;
    static constexpr double rangeFullScales[numRanges] = { 0.00025, 0.00125, 0.25, 1.25 };

    //==============================================================================
    /** The 32-bit serial number from registers 1 (upper half) and 2. */
    static juce::uint32 serialNumber (juce::uint16 high, juce::uint16 low) noexcept;

    /** False while a sensor field has all its bits set. */
    static bool hasReading (RegisterField field, juce::uint16 word) noexcept;

    /** Register 7 reports an over-current: the flag is set and the word is not 0xFFFF,
        which is what a read of nothing gives. */
    static bool isOverCurrent (juce::uint16 register7) noexcept;

    static int limitTargetMillivolts (int millivolts) noexcept;

    //==============================================================================
    /** The register model's form. */
    struct DCPower
    {
        bool dc5V = false;
        bool variableDC = false;
        int targetMillivolts = 0;
    };

    /** A range index limited to 0..3. */
    static int limitRange (int range) noexcept;

    /** Amperes per step of a range, its index limited to 0..3. */
    static double amperesPerStep (int range) noexcept;

    /** The highest threshold of a range in amperes: 4080 of its steps. */
    static double maxThresholdAmperes (int range) noexcept;

    /** Register 4: the 5 V supply, and the variable one with its target limited to
        600..5000 mV while it is on (bits 14 and 12-0 are 0 while it is off). */
    static juce::uint16 encodeDCPower (const DCPower& power) noexcept;
    static DCPower decodeDCPower (juce::uint16 register4) noexcept;

    /** Register 3 from the output byte: the byte in the high half, the low half 0. */
    static juce::uint16 encodeAuxOutputs (int outputs) noexcept;

    /** A threshold in steps, rounded to the nearest (halves to even) and kept within
        0..4080, so that no value wraps into a large threshold; not a number gives 0. */
    static int roundedThresholdSteps (double amperes, double amperesPerStep) noexcept;

    /** Register 6: the range limited to 0..3 and the threshold in its steps, rounded. */
    static juce::uint16 encodeThreshold (int range, double amperes) noexcept;

    //==============================================================================
    /** The library's form. */

    /** Amperes per step of the range code in bits 15-12 of register 6; 0 for the
        codes without a range (4 to 15). */
    static double amperesPerStepOfCode (juce::uint16 register6) noexcept;

    /** A threshold in steps, truncated toward zero and kept within 0..4080 (an
        infinite value takes the nearest end; without amperes per step any positive
        value is the highest threshold). */
    static int truncatedThresholdSteps (double amperes, double amperesPerStep) noexcept;
};
