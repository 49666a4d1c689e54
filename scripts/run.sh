#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds the control panel and starts it, on a simulated bus
# holding the default unit unless VORNTYX_SIMULATOR says otherwise: set to a folder, that
# folder is the simulated bus; set and empty (VORNTYX_SIMULATOR= bash scripts/run.sh),
# the program uses the real units plugged into this machine.
set -euo pipefail
source "$(dirname "$0")/env.sh"

# The program draws through X11 only: a Wayland session serves it through XWayland,
# which sets DISPLAY. Checked first: a build is no use without one.
if [ -z "${DISPLAY:-}" ]; then
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        echo "This Wayland session has no DISPLAY: the program needs XWayland. Enable XWayland for the session (or set DISPLAY) and try again." >&2
    else
        echo "No display: start this from a desktop session (or under xvfb-run to try it headless)." >&2
    fi
    exit 1
fi

# Said before the build, so that nobody with a unit plugged in wonders why the program
# shows a simulated one.
if [ -z "${VORNTYX_SIMULATOR+set}" ]; then
    export VORNTYX_SIMULATOR="$top/build/simulated-bus"
    mkdir -p "$VORNTYX_SIMULATOR"
    if [ -z "$(ls -A "$VORNTYX_SIMULATOR")" ]; then
        cp "$top/simulator/units/default.xml" "$VORNTYX_SIMULATOR/" 2>/dev/null || true
    fi
fi
if [ -n "${VORNTYX_SIMULATOR}" ]; then
    echo "Simulated bus: $VORNTYX_SIMULATOR (put unit files in or take them out to plug and unplug)."
    echo "For the units plugged into this machine: VORNTYX_SIMULATOR= bash scripts/run.sh"
else
    unset VORNTYX_SIMULATOR
    echo "Real units: the units plugged into this machine's USB ports (no simulator)."
fi

bash "$top/scripts/install-deps.sh"

build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build "$build" -j "$jobs" --target VornTyxControlPanel

exec "$build/app/VornTyxControlPanel" "$@"
