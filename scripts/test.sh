#!/usr/bin/env bash
# Builds everything and runs the whole test suite with ctest; then builds the core, GUI and tests
# again under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer in a second build
# folder and runs the suite there, where any sanitizer report fails the run.
# VANTORQ_SKIP_SANITIZERS=1 skips the second stage on a developer's machine; CI (CI set) always
# runs it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
# Cheap checks first: every C++ file formatted, every include pointing down the layers.
bash "$root/scripts/check_format.sh"
bash "$root/scripts/check_layers.sh"
build_dir=${VANTORQ_BUILD_DIR:-$root/build}
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"
bash "$root/scripts/fuzz.sh" smoke 30  # every fuzz target ~30 s (clang + libFuzzer); fails on a crash

if [[ "${VANTORQ_SKIP_SANITIZERS:-0}" == 1 && -z "${CI:-}" ]]; then
  echo "Sanitizer stage skipped (VANTORQ_SKIP_SANITIZERS=1)."
  exit 0
fi

# The benchmarks are left out; the simulator is built without sanitizers (see CMakeLists.txt).
sanitize_dir=${VANTORQ_SANITIZE_BUILD_DIR:-$build_dir-asan}
VANTORQ_BUILD_DIR="$sanitize_dir" bash "$root/scripts/build.sh" -DVANTORQ_SANITIZE=ON -DVANTORQ_BUILD_BENCH=OFF
cd "$sanitize_dir"
# halt_on_error and -fno-sanitize-recover: the first finding ends the process with a failing exit
# code, a leak report at exit too (LeakSanitizer's exit code). Child processes the tests start (the
# program, the store writer) inherit these settings. tests/sanitizers/lsan.supp names nothing of
# our own code.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0:exitcode=23"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"
