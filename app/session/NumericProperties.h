// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

//==============================================================================
/**
    The numeric properties of session files and of the settings file, and the values
    each of them may hold.

    Files hold every value as text, and the framework reads any text as some number:
    "4294967297" as 1, "abc" as 0, "nan" as not a number. A value counts here only
    when its whole text, without blanks, is a number of the property's kind within
    its range (an exponent only where a real number is asked for); anything else is
    refused, so that no stray text reaches the unit or the controls. Values of the
    program's own trees (ints, doubles, bools) are checked the same way.

    | node                | property                                  | values                         |
    |---------------------|-------------------------------------------|--------------------------------|
    | VornTyxSession      | ClockSource                               | 1 to 4                         |
    | Input               | MicGain                                   | 1, 10, 100                     |
    | Input               | ConstantCurrent                           | flag                           |
    | Output              | OutputLimitVolts                          | any number or inf, not NaN     |
    | HeadphoneModule     | HeadphoneImpedanceSelect                  | whole 32-bit number            |
    | ControlRegister     | CLOCK_SINK, OutputShiftEnabled,           | flag                           |
    |                     | InputShiftEnabled, OutputPhaseDelay,      |                                |
    |                     | InputPhaseDelay, SCLK_POL, DebugOutput,   |                                |
    |                     | LogicLevelToggle                          |                                |
    | ControlRegister     | OutputShiftBits, InputShiftBits           | 1 to 7                         |
    | ControlRegister     | BitsPerFrame                              | 64, 128, 256                   |
    | ControlRegister     | BitsPerWord                               | 24, 32                         |
    | FsyncFormatRegister | POSITION                                  | 0 or more (see below)          |
    | FsyncFormatRegister | WIDTH                                     | 1 or more (see below)          |
    | ComboModule         | AUX_OUTPUT                                | 0 to 255                       |
    | ComboModule         | VARIABLE_DC_POWER_ENABLED,                | flag                           |
    |                     | DC5V_POWER_ENABLED, OverCurrentDetected   |                                |
    | ComboModule         | TARGET_MILLIVOLTS                         | 0 to 8191 (the register field) |
    | ComboModule         | DC_CURRENT_RANGE                          | 0 to 7 (the register field)    |
    | ComboModule         | OVER_CURRENT_THRESHOLD_AMPERES            | finite number, 0 or more       |
    | Settings            | ShowTrayIcon,                             | flag                           |
    |                     | ShowMainWindowOnDeviceArrival,            |                                |
    |                     | DiagnosticLoggingEnabled,                 |                                |
    |                     | ShowInverseUnits, AutoFirmwareUpdate      |                                |
    | InputGroup,         | Expanded                                  | flag                           |
    | OutputGroup         | MeterMode                                 | 0, 1                           |
    |                     | Units                                     | 0 to 6 (a meter unit)          |

    A flag is 0, 1, "true" or "false". A whole number may be written with a decimal
    point ("16.0"), as older files have it. The frame of a TDM tree is its own
    "BitsPerFrame", 256 when it has none; a POSITION past the frame's last bit is
    taken as that bit, a WIDTH above half the frame as half the frame, as the module's
    encoder limits them. Properties outside the table are not looked
    at; the models and the session limit some values further as they apply them.
*/
class NumericProperties
{
public:
    enum class Kind
    {
        flag,
        whole,
        real
    };

    /** The values of one property. */
    struct Range
    {
        Kind kind = Kind::whole;

        /** Whole and real numbers: the lowest and highest value (infinite for none). */
        double minimum = 0.0;
        double maximum = 0.0;

        /** Whole numbers: when not empty, only these. */
        juce::Array<int> allowed;
    };

    /** The range of a property in a node of a type; null when the table has none. */
    static const Range* find (const juce::Identifier& nodeType, const juce::Identifier& property);

    /** The value as its range takes it (a bool, an int or a double); nothing when it is
        not one of the range's values. */
    static std::optional<juce::var> check (const Range& range, const juce::var& value);

    /** check() with the range of the table; a property outside the table is taken as
        it stands. */
    static std::optional<juce::var> check (const juce::Identifier& nodeType, const juce::Identifier& property,
                                           const juce::var& value);

    /** The number a value stands for: a number, a bool as 0 or 1, or a text that is a
        number as a whole ("nan", "inf" and exponents included); nothing otherwise. */
    static std::optional<double> toNumber (const juce::var& value);

    /**
        A copy of a tree and its children in which every property of the table holds
        its value as check() gives it; a refused value is left out of the copy and
        added to refused as where, the property and its text in quotes, for example
        TDM POSITION="-1".
    */
    static juce::ValueTree checkTree (const juce::ValueTree& source, const juce::String& where, juce::StringArray& refused);

    /** The entry checkTree() adds for a refused value. */
    static juce::String describe (const juce::String& where, const juce::Identifier& property, const juce::var& value);

private:
    static juce::ValueTree checkTree (const juce::ValueTree& source, const juce::String& where, juce::StringArray& refused,
                                      int frameBits);
};
