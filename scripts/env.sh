# SPDX-License-Identifier: GPL-3.0-or-later
# Shared build settings for the scripts (sourced).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vorntyx-ccache}"
# juce_core uses __DATE__ and __TIME__; build folders differ between checkouts.
export CCACHE_SLOPPINESS=time_macros
export CCACHE_NOHASHDIR=true
export CCACHE_BASEDIR="$top"
jobs="$(nproc)"
