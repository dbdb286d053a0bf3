#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ (clang, AddressSanitizer and UBSan).
#
#   bash scripts/fuzz.sh build                     configure and build every target
#   bash scripts/fuzz.sh run <target> [seconds]    fuzz one target (default 600 s; 0 = until stopped)
#   bash scripts/fuzz.sh smoke [seconds]           build, then run every target briefly (default 30 s
#                                                  each); fails on the first crash (part of test.sh)
#   bash scripts/fuzz.sh list                      the target names
#
# Targets: cgminer_reply cgminer_plain_text http_answer firmware_records range_text worker_template
# range_file. Dictionaries of syntax and keys, where a target has one: fuzz/dict/<target>.dict.
# Build directory: $VANTORQ_FUZZ_BUILD_DIR, default build-fuzz. The committed seeds in
# fuzz/corpus/<target>/ are only read; what the fuzzer learns goes to <build>/corpus/<target>/ and
# a crashing input to <build>/artifacts/<target>/ (replay it with: <build>/<target>_fuzz <file>).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VANTORQ_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(cgminer_reply cgminer_plain_text http_answer firmware_records range_text worker_template range_file)

usage() {
    sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

build() {
    # clang-14 and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes) are in deps.sh's list.
    bash "$root/scripts/deps.sh"
    local cxx
    cxx=$(command -v clang++-14 || command -v clang++)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    cmake -S "$root/fuzz" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --parallel "${VANTORQ_FUZZ_JOBS:-2}"
}

run_target() {
    local target=$1 seconds=$2
    local binary="$build_dir/${target}_fuzz"
    [[ -x "$binary" ]] || { echo "No fuzz target $target (build first: bash scripts/fuzz.sh build)" >&2; exit 2; }
    local corpus="$build_dir/corpus/$target" artifacts="$build_dir/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    # Sanitizer findings abort the input at once so that libFuzzer saves it.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # A dictionary of the target's syntax and keys, where there is one, speeds up reaching deep fields.
    local dict=()
    [[ -f "$root/fuzz/dict/$target.dict" ]] && dict=(-dict="$root/fuzz/dict/$target.dict")
    echo "== fuzzing $target for ${seconds}s"
    # One input may take at most 10 s; the new corpus entries go first, the committed seeds second.
    nice -n 10 "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$target"
}

command=${1:-}
case "$command" in
build) build ;;
run)
    [[ $# -ge 2 ]] || usage
    [[ " ${targets[*]} " == *" $2 "* ]] || { echo "Unknown target $2; one of: ${targets[*]}" >&2; exit 2; }
    run_target "$2" "${3:-600}"
    ;;
smoke)
    seconds=${2:-30}
    build
    for target in "${targets[@]}"; do
        run_target "$target" "$seconds" 2>"$build_dir/$target.log" || {
            tail -n 60 "$build_dir/$target.log" >&2
            echo "Fuzz target $target failed; the input is in $build_dir/artifacts/$target/" >&2
            exit 1
        }
        grep -E '^stat::number_of_executed_units|^#[0-9]+[[:space:]]+DONE' "$build_dir/$target.log" || true
    done
    ;;
list) printf '%s\n' "${targets[@]}" ;;
*) usage ;;
esac
