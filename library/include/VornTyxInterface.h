// SPDX-License-Identifier: GPL-3.0-or-later
/*
    VornTyxInterface: the C interface to Vorn Tyx USB measurement audio interfaces.

    Every function has C linkage and the prefix TYX_. Texts are UTF-8 with a
    terminating zero. Every outcome is an int result code (TyxResult); nothing is
    thrown, shown or logged to the caller beyond the standard error stream.

    Life cycle: TYX_initialize builds the one process-wide library object and finds
    the units that are plugged in at that moment; TYX_shutdown destroys it (so does
    unloading the library). Without it TYX_getLibraryVersion still works,
    TYX_getErrorString and TYX_shutdown do nothing, and every other function
    returns TYX_NOT_INITIALIZED.

    Hot plug: the library starts no thread of its own (for real units libusb keeps a
    device-monitor thread of its own; none of the library's work runs on it). Units
    plugged in or removed after TYX_initialize are taken in on the caller's thread at
    the start of each call (a look at the pending USB events that does not wait). A
    program that calls nothing for a while simply sees the change at its next call.

    Threads: calls may come from any thread, one at a time for TYX_initialize and
    TYX_shutdown; no other call may run while either of them does.

    Channels are numbered across both module slots, slot 0 first; inputs and outputs
    are numbered separately.

    The boolean queries (TYX_isTYXConnected and the has-queries) return 1 for yes and
    0 for no, but also 1 when the library is not initialised and 6 (TYX_NO_UNIT) from
    the channel queries without a unit: initialise first and treat only 1 as yes.

    Environment: when VORNTYX_SIMULATOR names a folder, the library drives the
    simulated units described by the files in it instead of USB devices.
*/
#ifndef VORN_TYX_INTERFACE_H
#define VORN_TYX_INTERFACE_H

/* The C header keeps its own layout. */
/* clang-format off */

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The version of this header: TYX_getLibraryVersion gives "MAJOR.MINOR" of the
    library that is loaded, and the library's soname carries the major version
    (libVornTyxInterface.so.4). A library with the same major version keeps the
    functions and result codes of this header. */
#define TYX_VERSION_MAJOR 4
#define TYX_VERSION_MINOR 1

#if defined(__GNUC__)
 #define TYX_API __attribute__ ((visibility ("default")))
#else
 #define TYX_API
#endif

/** Result codes of the int functions (5 is not used). */
enum TyxResult
{
    TYX_OK = 0,
    TYX_NOT_INITIALIZED = 1,        /* no TYX_initialize, or after TYX_shutdown; TYX_updateTDM before any TDM parameter call */
    TYX_INVALID_INPUT_CHANNEL = 2,  /* the input has no such control, or the output pointer is null */
    TYX_INVALID_OUTPUT_CHANNEL = 3, /* the output has no such control, or the output pointer is null */
    TYX_INVALID_VALUE = 4,          /* a value out of its set; an unknown TDM parameter id or unreadable TDM size code */
    TYX_NO_UNIT = 6,                /* no unit is current */
    TYX_REQUEST_FAILED = 7,         /* the unit request failed (text in TYX_getErrorString), or no output limit on this firmware */
    TYX_INVALID_MODULE = 8,         /* no module-parameter object for that module index */
    TYX_BUFFER_TOO_SMALL = 9,       /* the TEDS text with its terminating zero does not fit */
    TYX_NO_MODULE_PARAMETERS = 10,  /* the module has no parameters */
    TYX_NO_TEDS_DEVICE = 11,        /* no TEDS memory answered */
    TYX_VALUE_NOT_ALLOWED = 12,     /* a TDM size value that is not allowed */
    TYX_COMBO_PARAMETER_FAILED = -1 /* an unknown combination-module parameter id or a failed register access */
};

/** Combination-module parameter ids (actual module type 7). All are int parameters
    except the two marked double. Read-only ids give TYX_COMBO_PARAMETER_FAILED on set. */
enum TyxComboParameter
{
    TYX_COMBO_FIRMWARE_VERSION = 0xC0000,           /* get: register 0 */
    TYX_COMBO_SERIAL_NUMBER = 0xC0001,              /* get: registers 1 (high word) and 2 (low word) */
    TYX_COMBO_AUX_OUTPUTS = 0xC0002,                /* get, set: the eight auxiliary outputs */
    TYX_COMBO_AUX_INPUTS = 0xC0003,                 /* get: the eight auxiliary inputs */
    TYX_COMBO_DC5V_POWER_ENABLED = 0xC0004,         /* get, set: 0 or 1 */
    TYX_COMBO_VARIABLE_DC_POWER_ENABLED = 0xC0005,  /* get, set: 0 or 1 */
    TYX_COMBO_TARGET_MILLIVOLTS = 0xC0006,          /* get, set: 600..5000, clamped on set */
    TYX_COMBO_MEASURED_MILLIVOLTS = 0xC0007,        /* get */
    TYX_COMBO_MEASURED_CURRENT_AMPS = 0xC0008,      /* double get: amperes */
    TYX_COMBO_CURRENT_RANGE = 0xC0009,              /* get, set: range code 0..15 (0..3 in use) */
    TYX_COMBO_OVERCURRENT_THRESHOLD_AMPS = 0xC000A, /* double get, set: amperes, 0..4080 steps of the range; a set of NaN gives TYX_COMBO_PARAMETER_FAILED and writes nothing */
    TYX_COMBO_OVERCURRENT_FLAG = 0xC000B            /* get: 32768 when set, else 0; set (any value) clears it */
};

/** TDM-module parameter ids (actual module types 6 and 11), all int. They work on a
    copy of the module's format registers read at the first call; TYX_updateTDM
    sends the copy to the module. */
enum TyxTDMParameter
{
    TYX_TDM_FIRMWARE_VERSION = 0xD000,   /* get: read from the module each time */
    TYX_TDM_BITS_PER_WORD = 0xD001,      /* 24 or 32 */
    TYX_TDM_BITS_PER_FRAME = 0xD002,     /* 64, 128 or 256 */
    TYX_TDM_PHASE_DELAY = 0xD003,        /* 0 or 1 */
    TYX_TDM_SCLK_POLARITY = 0xD004,      /* 0 or 1 */
    TYX_TDM_SHIFT_ENABLED = 0xD005,      /* 0 or 1 */
    TYX_TDM_CLOCK_SINK = 0xD006,         /* 0 or 1 */
    TYX_TDM_SHIFT_BITS = 0xD007,         /* 1..7 */
    TYX_TDM_LOGIC_LEVEL_TOGGLE = 0xD008, /* 0 or 1 */
    TYX_TDM_FSYNC_POSITION = 0xD009,     /* 0..255 */
    TYX_TDM_FSYNC_WIDTH = 0xD00A         /* 0..255 */
};

/*==============================================================================*/
/* Life cycle                                                                    */

/** Builds the library object and finds the connected units; a second call builds a
    fresh object (new module-parameter objects, empty error text) and then drops the
    old one. */
TYX_API void TYX_initialize (void);

/** Destroys the library object; nothing when there is none. */
TYX_API void TYX_shutdown (void);

/** Copies the library's version text ("4.1", TYX_VERSION_MAJOR "." TYX_VERSION_MINOR
    of the header it was built with) into buffer: at most size - 1 bytes
    and a terminating zero. Does nothing when buffer is null or size is 0. Works
    without TYX_initialize. */
TYX_API void TYX_getLibraryVersion (char* buffer, size_t size);

/** Copies the text of the last failed unit request of a channel function (empty
    after one that succeeded) into buffer: at most size - 1 bytes, cut between whole
    characters, and a terminating zero. Does nothing when not initialised, when
    buffer is null or size is 0. */
TYX_API void TYX_getErrorString (char* buffer, size_t size);

/*==============================================================================*/
/* The unit                                                                      */

/** 1 when a unit is current (also one in its firmware-upgrade mode), else 0. */
TYX_API int TYX_isTYXConnected (void);

/** The number of inputs (outputs) of the current unit's modules; 0 without a unit. */
TYX_API int TYX_getNumInputChannels (void);
TYX_API int TYX_getNumOutputChannels (void);

/** 1 when the module in that slot (0 or 1) is a combination module, else 0. */
TYX_API int TYX_hasComboModule (int slot);

/** 1 when the module in that slot (0 or 1) is a TDM module of type 6 or 11, else 0. */
TYX_API int TYX_hasTModule (int slot);

/*==============================================================================*/
/* Inputs                                                                        */

/** 1 when the input is a microphone input (gain, constant current and TEDS), else 0;
    6 without a unit. The three are the same test. */
TYX_API int TYX_hasInputGainControl (int channel);
TYX_API int TYX_hasConstantCurrentControl (int channel);
TYX_API int TYX_hasTEDS (int channel);

/** Reads (sets) the microphone gain: 1, 10 or 100. */
TYX_API int TYX_getInputGain (int channel, int* gain);
TYX_API int TYX_setInputGain (int channel, int gain);

/** Reads (sets) the constant-current power: 0 off, 1 on. */
TYX_API int TYX_getConstantCurrentState (int channel, int* state);
TYX_API int TYX_setConstantCurrentState (int channel, bool on);

/** Reads the TEDS of the microphone on the input and writes it as JSON text with a
    terminating zero into buffer. required, when not null, receives the length of
    the text in bytes (without the zero) on TYX_OK and TYX_BUFFER_TOO_SMALL; buffer
    may be null to learn the length. Call with a small or null buffer, allocate
    required + 1 bytes and call again. TYX_NO_TEDS_DEVICE copies
    "TEDS device not detected" into buffer, cut to fit. */
TYX_API int TYX_getTEDSProperties (int channel, char* buffer, size_t size, size_t* required);

/*==============================================================================*/
/* Outputs                                                                       */

/** 1 when the output is an amplifier, line or headphone output, else 0; 6 without a
    unit. The two are the same test. */
TYX_API int TYX_hasOutputGainControl (int channel);
TYX_API int TYX_hasOutputLimitControl (int channel);

/** Reads (sets) the output gain byte; a set value is clamped to 0..255. */
TYX_API int TYX_getOutputGain (int channel, int* gain);
TYX_API int TYX_setOutputGain (int channel, int gain);

/** Reads (sets) the output level limit in volts (unit firmware 0x4820 or later).
    Firmware below 0x4820 gives TYX_REQUEST_FAILED whatever the value; otherwise a
    value that is not finite gives TYX_INVALID_VALUE, and a finite value whose raw
    form is beyond the 32-bit range is sent as the nearest end of that range. */
TYX_API int TYX_getOutputLimitVolts (int channel, double* volts);
TYX_API int TYX_setOutputLimitVolts (int channel, double volts);

/*==============================================================================*/
/* Module parameters                                                             */

/** module is the slot index of the module (0 or 1) of the unit that was current at
    TYX_initialize (none below unit firmware 0x4820); the ids are TyxComboParameter and
    TyxTDMParameter. A get on a combination or TDM module sets *value to 0 first; a
    null value pointer gives TYX_COMBO_PARAMETER_FAILED or TYX_INVALID_VALUE. Calls on
    the same TDM module must not overlap. */
TYX_API int TYX_getModuleIntParameter (int module, int id, int* value);
TYX_API int TYX_setModuleIntParameter (int module, int id, int value);
TYX_API int TYX_getModuleDoubleParameter (int module, int id, double* value);
TYX_API int TYX_setModuleDoubleParameter (int module, int id, double value);

/** Sends the TDM module's cached format registers to the module; TYX_NOT_INITIALIZED
    also when no TDM parameter was read or set yet. */
TYX_API int TYX_updateTDM (int module);

#ifdef __cplusplus
}
#endif

/* clang-format on */

#endif
