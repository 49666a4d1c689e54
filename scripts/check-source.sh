#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the sources without building them:
#   format   every C and C++ file is as the repository's .clang-format writes it;
#   layers   no file includes from a layer above its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')

echo "== format"
unformatted=()
for f in "${sources[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'Not formatted (run clang-format -i): %s\n' "${unformatted[@]}"
    status=1
fi

echo "== layers"
# Each folder and the folders it may include from; the most specific folder wins.
# Everything else (tests, benchmarks) may include anything.
declare -A allowed=(
    [ids]="ids"
    [teds]="teds"
    [device]="device"
    [device/jobs]="device/jobs"
    [device/models]="device/models device device/jobs ids"
    [device/firmware]="device/firmware device device/jobs"
    [simulator]="simulator device"
    [app]="app ids device device/jobs device/models device/firmware teds simulator"
    [ui]="ui app ids device device/jobs device/models device/firmware teds simulator"
    [app/main]="app app/main ui ids device device/jobs device/models device/firmware teds simulator"
    [library]="library device teds simulator"
)
layer_of() {
    local path="$1" best=""
    for l in "${!allowed[@]}"; do
        case "$path" in
            "$l"/*) [ ${#l} -gt ${#best} ] && best="$l" ;;
        esac
    done
    echo "$best"
}
for f in "${sources[@]}"; do
    own="$(layer_of "$f")"
    [ -n "$own" ] || continue
    while IFS= read -r inc; do
        target="$(layer_of "$inc")"
        [ -n "$target" ] || continue # a framework or system header
        ok=0
        for a in ${allowed[$own]}; do
            # A folder also covers its sub-folders, unless they are a layer of their own.
            if [ "$target" = "$a" ]; then ok=1; fi
        done
        if [ $ok -eq 0 ]; then
            echo "$f includes $inc: $own may not include from $target"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done

[ $status -eq 0 ] && echo "Sources check out."
exit $status
