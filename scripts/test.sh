#!/usr/bin/env bash
# Builds everything and runs the whole test suite with ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
build_dir=${VANTORQ_BUILD_DIR:-$root/build}
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"
bash "$root/scripts/fuzz.sh" smoke 30  # every fuzz target ~30 s (clang + libFuzzer); fails on a crash
