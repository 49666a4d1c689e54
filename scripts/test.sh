#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, then builds and runs the tests three ways:
#   sanitize  Debug with AddressSanitizer and UndefinedBehaviorSanitizer, every test;
#   shipped   RelWithDebInfo without sanitizers, as the program ships, every test;
#   thread    Debug with ThreadSanitizer, the tests of the threaded, headless code.
# First the sources are checked: their format and that no layer includes from above.
# A warning in the project's own code fails the build. VORN_TEST_BUILDS picks some of
# them ("shipped thread"); arguments go to every ctest run.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/check-source.sh"

base="${VORN_TEST_BUILD:-$top/build/test}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"

run() {
    local name="$1" build="$2"
    shift 2
    local start=$SECONDS
    echo "== $name build: $build"
    cmake -S "$top" -B "$build" -G Ninja -DVORN_WERROR=ON "$@"
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"
    timings+=("$name build and tests: $((SECONDS - start)) s")
}

ctest_args=("$@")
timings=()
for kind in ${VORN_TEST_BUILDS:-sanitize shipped thread}; do
    case "$kind" in
        sanitize) run "$kind" "$base" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_SANITIZE_THREAD=OFF ;;
        shipped) run "$kind" "$base-shipped" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=OFF -DVORN_SANITIZE_THREAD=OFF ;;
        thread) run "$kind" "$base-thread" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=OFF -DVORN_SANITIZE_THREAD=ON -DVORN_BUILD_BENCHMARKS=OFF ;;
        *) echo "Unknown build '$kind' in VORN_TEST_BUILDS (sanitize, shipped, thread)" >&2; exit 2 ;;
    esac
done
printf '%s\n' "${timings[@]}"
