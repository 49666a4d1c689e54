#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts an installed control panel on a simulated unit and checks its main window as
# the desktop sees it: the class that the desktop entry's StartupWMClass names, and the
# icon. Then ends it with the quit signal. Run it on a display and a session bus:
#   dbus-run-session -- xvfb-run -a bash scripts/check-window.sh PROGRAM DESKTOP-ENTRY
set -euo pipefail
program="$1"
entry="$2"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/units"
cp "$top/simulator/units/default.xml" "$scratch/units/"

# Its own home, so the settings it writes go nowhere else.
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" VORNTYX_SIMULATOR="$scratch/units" \
    "$program" > "$scratch/log.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 100); do
    window="$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Vorn Tyx-AT".*/\1/p' | head -1)"
    [ -n "$window" ] && break
    sleep 0.2
done

failures=0
if [ -z "$window" ]; then
    echo "FAILED: no main window appeared" >&2
    cat "$scratch/log.txt" >&2
    failures=1
else
    class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
    wm_class="$(xprop -id "$window" WM_CLASS)"
    if [ "$wm_class" != "WM_CLASS(STRING) = \"$class\", \"$class\"" ]; then
        echo "FAILED: the window's $wm_class, the desktop entry's StartupWMClass $class" >&2
        failures=1
    fi
    # Width and height lead the icon's pixels.
    icon="$(xprop -id "$window" -f _NET_WM_ICON 32c '=$0,$1\n' _NET_WM_ICON)"
    if [ "$icon" != "_NET_WM_ICON(CARDINAL)=256,256" ]; then
        echo "FAILED: the window's icon: $icon" >&2
        failures=1
    fi
fi

dbus-send --session --type=signal /com/vorn/Tyx com.vorn.Tyx.juce_VornTyxBroadcastEvent \
    string:"Vorn Tyx Control Panel quit" || kill "$pid"
if ! wait "$pid"; then
    echo "FAILED: the program did not end cleanly on the quit signal" >&2
    failures=1
fi
[ -f "$scratch/home/.config/Vorn/VornTyx.xml" ] || { echo "FAILED: no settings saved at the end" >&2; failures=1; }

[ "$failures" -eq 0 ] && echo "window: class and icon as the desktop entry says"
exit "$failures"
