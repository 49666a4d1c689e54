// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/**
    The one table of type and property names of the control panel's value trees:
    settings, skin, session and module trees.

    The texts are also the element and attribute names of the settings file and of
    session files, so changing one breaks those files. Each member is named like its
    text, and nothing changes after construction. Reach it through ids(); keep no copy.
*/
struct Ids
{
    Ids() = default;

// Member name and text come from one token, so they cannot drift apart.
#define VORN_ID(name) const juce::Identifier name { #name };

    // Settings tree
    VORN_ID (Settings)
    VORN_ID (MainWindowState)
    VORN_ID (RecentFiles)
    VORN_ID (LastFolder)
    VORN_ID (ShowTrayIcon)
    VORN_ID (ShowMainWindowOnDeviceArrival)
    VORN_ID (DiagnosticLoggingEnabled)
    VORN_ID (DiagnosticLoggingDirectory)
    VORN_ID (ShowInverseUnits)
    VORN_ID (AutoFirmwareUpdate)
    VORN_ID (SelectedTab)

    // Built-in skin
    VORN_ID (Skin)
    VORN_ID (SkinDirectory)
    VORN_ID (MainWindow)
    VORN_ID (ChannelsTab)
    VORN_ID (Channel)
    VORN_ID (MarginColor)
    VORN_ID (MarginLeft)
    VORN_ID (MarginTop)
    VORN_ID (MarginRight)
    VORN_ID (MarginBottom)
    VORN_ID (ChannelHeight)
    VORN_ID (ChannelGap)
    VORN_ID (GroupHeaderHeight)
    VORN_ID (GroupGap)
    VORN_ID (OutputInputGap)
    VORN_ID (Toolbar)
    VORN_ID (AlertWindow)
    VORN_ID (BackgroundUseGradient)
    VORN_ID (BackgroundColor)
    VORN_ID (HighlightColor)
    VORN_ID (GroupBackgroundColor)
    VORN_ID (BackgroundStartColor)
    VORN_ID (BackgroundEndColor)
    VORN_ID (ButtonSize)
    VORN_ID (ButtonScale)
    VORN_ID (RowHeight)
    VORN_ID (SelectedRowColor)
    VORN_ID (TextLeft)
    VORN_ID (TextColor)
    VORN_ID (WarningColor)
    VORN_ID (EditorBackgroundColor)
    VORN_ID (EditorTextColor)
    VORN_ID (LabelBackgroundColor)
    VORN_ID (LabelTextColor)
    VORN_ID (OutlineColor)
    VORN_ID (IconColor)
    VORN_ID (RowBackgroundColor)
    VORN_ID (ListBox)
    VORN_ID (ButtonBaseColor)
    VORN_ID (ButtonTextColor)
    VORN_ID (ButtonOnTextColor)
    VORN_ID (ButtonOnColor)
    VORN_ID (ButtonHighlightColor)
    VORN_ID (ButtonLowlightColor)
    VORN_ID (ButtonOverColor)
    VORN_ID (ButtonDownColor)
    VORN_ID (ButtonOutlineColor)
    VORN_ID (TabColor)
    VORN_ID (TabFrontTextColor)
    VORN_ID (TabTextColor)
    VORN_ID (MenuBackgroundColor)
    VORN_ID (MenuTextColor)
    VORN_ID (DigitalMeterOutlineColor)
    VORN_ID (AnalogMeterOutlineColor)
    VORN_ID (DigitalInMeterStartColor)
    VORN_ID (DigitalInMeterEndColor)
    VORN_ID (DigitalInLabelColor)
    VORN_ID (DigitalOutMeterStartColor)
    VORN_ID (DigitalOutMeterEndColor)
    VORN_ID (DigitalOutLabelColor)
    VORN_ID (AnalogOutMeterStartColor)
    VORN_ID (AnalogOutMeterEndColor)
    VORN_ID (AnalogInMeterStartColor)
    VORN_ID (AnalogInMeterEndColor)
    VORN_ID (AnalogOutLabelColor)
    VORN_ID (AnalogInLabelColor)
    VORN_ID (ControlY)
    VORN_ID (LabelX)
    VORN_ID (MeterY)
    VORN_ID (MeterHeight)
    VORN_ID (ReadoutWidth)
    VORN_ID (ReadoutFontScale)

    // TDM subtree and the skin's TDM section
    VORN_ID (TDM)
    VORN_ID (ControlRegister)
    VORN_ID (OutputShiftEnabled)
    VORN_ID (InputShiftEnabled)
    VORN_ID (OutputShiftBits)
    VORN_ID (InputShiftBits)
    VORN_ID (OutputPhaseDelay)
    VORN_ID (InputPhaseDelay)
    VORN_ID (CLOCK_SINK)
    VORN_ID (SCLK_POL)
    VORN_ID (BitsPerFrame)
    VORN_ID (BitsPerWord)
    VORN_ID (DebugOutput)
    VORN_ID (LogicLevelToggle)
    VORN_ID (FirstBitColor)
    VORN_ID (InputColor)
    VORN_ID (OutputColor)
    VORN_ID (FsyncFormatRegister)
    VORN_ID (WIDTH)
    VORN_ID (POSITION)

    // Modules and the combination module subtree
    VORN_ID (Modules)
    VORN_ID (AnalogModule)
    VORN_ID (ComboModule)
    VORN_ID (AUX_OUTPUT)
    VORN_ID (DC5V_POWER_ENABLED)
    VORN_ID (VARIABLE_DC_POWER_ENABLED)
    VORN_ID (TARGET_MILLIVOLTS)
    VORN_ID (DC_CURRENT_RANGE)
    VORN_ID (OVER_CURRENT_THRESHOLD_AMPERES)
    VORN_ID (OverCurrentDetected)

    // Display state that session files carry
    VORN_ID (UserInterface)
    VORN_ID (MeterMode)

    // Session tree and channel-group display state
    VORN_ID (VornTyxSession)
    VORN_ID (OutputGroups)
    VORN_ID (OutputGroup)
    VORN_ID (InputGroups)
    VORN_ID (InputGroup)
    VORN_ID (Expanded)
    VORN_ID (TyxModel)
    VORN_ID (ClockSource)
    VORN_ID (ASIOBufferSize)
    VORN_ID (SampleRate)
    VORN_ID (WASAPIEnabled)
    VORN_ID (Inputs)
    VORN_ID (Input)
    VORN_ID (Outputs)
    VORN_ID (Output)
    VORN_ID (ConstantCurrent)
    VORN_ID (OutputLimitVolts)
    VORN_ID (HeadphoneImpedanceSelect)
    VORN_ID (HeadphoneModule)
    VORN_ID (MicGain)

#undef VORN_ID

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ids)
};

/** The process's one Ids table, built on the first call (from any thread). */
const Ids& ids();
