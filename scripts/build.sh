#!/usr/bin/env bash
# Configures and builds into build/ (or $VANTORQ_BUILD_DIR). Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build_dir=${VANTORQ_BUILD_DIR:-$root/build}
# Paths inside the checkout are hashed relative to it, so clones in other folders share ccache's entries.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Qt's test module defines the test's own source and build folders as absolute paths; nothing here
# reads them (no QFINDTESTDATA), so they are left out of ccache's hash.
export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${VANTORQ_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
# VANTORQ_BUILD_TARGETS limits the build to those targets (the run command needs only the program
# and the simulator, not the test and benchmark executables).
targets=()
for target in ${VANTORQ_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
# VANTORQ_JOBS caps the compile jobs (several builds side by side on one machine); all cores by default.
cmake --build "$build_dir" --parallel "${VANTORQ_JOBS:-$(nproc)}" "${targets[@]}"
