#!/usr/bin/env bash
# Builds the program and its tests for Windows and runs the tests under Wine, with Qt's offscreen
# platform, against the Linux fleet simulator on loopback addresses.
#
# Does its own set-up: the Debian packages and the Windows libraries (scripts/windows/build-deps.sh;
# the first run builds Qt for Windows, about an hour of two cores), the Linux simulator (the
# everyday build in build/), the Wine prefix. The cross build goes to build-windows/ (or
# $VANTORQ_WINDOWS_BUILD_DIR). Arguments are passed to ctest (e.g. -R Platform).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build_dir=${VANTORQ_WINDOWS_BUILD_DIR:-$repo/build-windows}
jobs=${VANTORQ_WINDOWS_JOBS:-2}

# Tests that do not run under Wine, each for a reason of Wine itself ("name: reason").
excluded=(
  "PlatformQuit.ConsoleBreakQuitsTheEventLoop: Wine's GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT (it returns FALSE, where Windows sends the event), so there is no event to quit on"
  "AppSingleInstance.ASecondProgramOnTheSameDataFolderIsRefused: the refused program waits on its message box, which the tests' offscreen platform shows in no native window; QProcess::terminate() on Windows asks a program to end by WM_CLOSE to its windows, so under Wine it reaches nothing and the program stays (its refusal and text were seen right under Wine, 2027-01-05)"
  "SimulatorTest.RefusesNonLoopbackAddressesAndBusyAddresses: it starts the Linux simulator itself to read its refusal (exit code and error text); a Windows process under Wine cannot wait for a Linux program nor read its exit code (the other tests reach the simulator through scripts/windows/simulator_spawner.py)"
)

prefix=$(windows_prefix)

# The Linux simulator the Windows tests talk to.
VANTORQ_BUILD_TARGETS=miner_simulator bash "$repo/scripts/build.sh" >/dev/null
simulator=$repo/build/tools/simulator/miner_simulator
[[ -x $simulator ]] || { echo "No Linux simulator at $simulator" >&2; exit 1; }

windows_configure "$build_dir" "$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$repo/scripts/windows/wine-run.sh"
start=$SECONDS
nice -n 10 cmake --build "$build_dir" --parallel "$jobs"
echo "Windows build: $((SECONDS - start)) s"

# Helpers started beside the tests, each announcing itself in a file; all stopped on exit.
helpers=() scratch=()
trap 'kill "${helpers[@]}" 2>/dev/null; wait "${helpers[@]}" 2>/dev/null; rm -f "${scratch[@]}"' EXIT
await_file() { # file what
  for _ in $(seq 100); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  echo "$2 did not start" >&2
  exit 1
}

# The simulator spawner: Windows processes under Wine cannot wait for or signal a Linux process.
port_file=$(mktemp)
scratch+=("$port_file")
rm -f "$port_file"
python3 "$repo/scripts/windows/simulator_spawner.py" "$simulator" "$port_file" &
helpers+=($!)
await_file "$port_file" "The simulator spawner"
export VANTORQ_SIMULATOR_SPAWNER
VANTORQ_SIMULATOR_SPAWNER=$(cat "$port_file")

# Windows' own windows (the program's, when a test starts it on the windows platform to close it)
# need a display under Wine: an Xvfb display of this run's own.
if [[ -z ${DISPLAY:-} ]]; then
  display_file=$(mktemp)
  scratch+=("$display_file")
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  helpers+=($!)
  await_file "$display_file" "Xvfb"
  export DISPLAY=:$(head -n1 "$display_file")
fi

# Wine's first start in a new prefix takes a while: not inside a test's time.
"$repo/scripts/windows/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

exclude_regex=
if ((${#excluded[@]})); then
  echo "Not run under Wine:"
  for entry in "${excluded[@]}"; do
    echo "  ${entry%%:*} —${entry#*:}"
    exclude_regex+="${exclude_regex:+|}${entry%%:*}"
  done
fi
cd "$build_dir"
export QT_QPA_PLATFORM=offscreen
ctest --timeout 600 -j"$jobs" --output-on-failure ${exclude_regex:+-E "$exclude_regex"} "$@"
