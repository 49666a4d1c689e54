# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives a unit through the library with ctypes, as a Python user would.

Usage: tyx_client.py <path of libVornTyxInterface.so> <expected inputs> <expected outputs>
Expects a unit whose input 0 is a microphone input with a data sheet.
"""

import ctypes
import json
import sys

TYX_OK = 0
TYX_NOT_INITIALIZED = 1
TYX_BUFFER_TOO_SMALL = 9


def load(path):
    lib = ctypes.CDLL(path)
    c_int, c_char_p, c_size_t = ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t
    signatures = {
        "TYX_initialize": ([], None),
        "TYX_shutdown": ([], None),
        "TYX_getLibraryVersion": ([c_char_p, c_size_t], None),
        "TYX_getErrorString": ([c_char_p, c_size_t], None),
        "TYX_isTYXConnected": ([], c_int),
        "TYX_getNumInputChannels": ([], c_int),
        "TYX_getNumOutputChannels": ([], c_int),
        "TYX_hasInputGainControl": ([c_int], c_int),
        "TYX_getInputGain": ([c_int, ctypes.POINTER(c_int)], c_int),
        "TYX_setInputGain": ([c_int, c_int], c_int),
        "TYX_getTEDSProperties": ([c_int, c_char_p, c_size_t, ctypes.POINTER(c_size_t)], c_int),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


def main():
    path, inputs, outputs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    lib = load(path)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what, file=sys.stderr)

    version = ctypes.create_string_buffer(16)
    lib.TYX_getLibraryVersion(version, len(version))
    check(version.value == b"4.1", "library version")
    check(lib.TYX_getNumInputChannels() == TYX_NOT_INITIALIZED, "not initialised before TYX_initialize")

    lib.TYX_initialize()
    check(lib.TYX_isTYXConnected() == 1, "a unit is connected")
    check(lib.TYX_getNumInputChannels() == inputs, "input count")
    check(lib.TYX_getNumOutputChannels() == outputs, "output count")

    check(lib.TYX_hasInputGainControl(0) == 1, "input 0 has a gain")
    check(lib.TYX_setInputGain(0, 100) == TYX_OK, "set gain 100")
    gain = ctypes.c_int(-1)
    check(lib.TYX_getInputGain(0, ctypes.byref(gain)) == TYX_OK and gain.value == 100, "gain reads back as 100")

    required = ctypes.c_size_t(0)
    check(lib.TYX_getTEDSProperties(0, None, 0, ctypes.byref(required)) == TYX_BUFFER_TOO_SMALL,
          "TEDS length asked with no buffer")
    text = ctypes.create_string_buffer(required.value + 1)
    check(lib.TYX_getTEDSProperties(0, text, len(text), ctypes.byref(required)) == TYX_OK, "TEDS text read")

    try:
        teds = json.loads(text.value.decode("ascii"))
        basic = {entry["Property"]: entry["Value"] for entry in teds["BasicTEDS"]}
        check(list(basic) == ["Manufacturer ID", "Model number", "Version letter", "Version number", "Serial number"],
              "Basic TEDS fields")
        check(isinstance(basic["Serial number"], int), "the serial number is a number")
        names = [t["TransducerName"] for t in teds["Transducers"]]
        check(names == ["Microphone with built-in preamplifier"], "one microphone template")
        check(len(teds["Transducers"][0]["Properties"]) > 0, "the template has fields")
    except (ValueError, KeyError, IndexError) as problem:
        check(False, "TEDS JSON parses: %r" % (problem,))

    error = ctypes.create_string_buffer(64)
    lib.TYX_getErrorString(error, len(error))
    check(error.value == b"", "no error text after requests that worked")

    lib.TYX_shutdown()
    check(lib.TYX_getNumInputChannels() == TYX_NOT_INITIALIZED, "not initialised after TYX_shutdown")

    if not failures:
        print("tyx_client.py: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
