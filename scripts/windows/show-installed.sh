#!/usr/bin/env bash
# Installs a Windows installer under Wine (a scratch prefix, per user, silently), starts the
# installed program on an Xvfb display with a range of simulated miners on loopback (the Linux
# simulator of the everyday build), waits for its window and for the scan, and saves a screenshot.
#   show-installed.sh [INSTALLER] [SCREENSHOT.png]   default: dist/*-setup.exe, dist/windows-window.png
#   WAIT=S                                            seconds between the window and the screenshot (25)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
installer=$(realpath "${1:-$(ls "$repo"/dist/vantorq-toolkit-*-setup.exe | tail -n 1)}")
shot=$(realpath -m "${2:-$repo/dist/windows-window.png}")
range=127.0.50.1-127.0.50.40
simulator=$repo/build/tools/simulator/miner_simulator
[[ -x $simulator ]] || VANTORQ_BUILD_TARGETS=miner_simulator bash "$repo/scripts/build.sh" >/dev/null
command -v xwdtopnm >/dev/null || { echo "xwdtopnm (Debian's netpbm) is needed for the screenshot" >&2; exit 1; }

work=$(mktemp -d)
export VANTORQ_WINEPREFIX=$work/prefix
pids=()
cleanup() {
  # Quietly: the shell reports a background job that a signal ended (the program, once
  # wineserver -k has ended it) on its standard error.
  {
    WINEPREFIX=$VANTORQ_WINEPREFIX wineserver -k || true
    kill "${pids[@]}" || true
    wait "${pids[@]}" || true
  } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$simulator" --range "$range" --mix firmware=50,cgminer=50 >"$work/simulator.log" 2>&1 &
pids+=($!)
display=:$((90 + RANDOM % 100))
mkdir -p "$work/screen"
Xvfb "$display" -screen 0 1280x800x24 -fbdir "$work/screen" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 100); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done

"$repo/scripts/windows/wine-run.sh" "$installer" /S
WINEPREFIX=$VANTORQ_WINEPREFIX wineserver -w
program="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Vantorq Toolkit\\vantorq_toolkit.exe"
start=$SECONDS
"$repo/scripts/windows/wine-run.sh" "$program" --add-range "$range" >"$work/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Vantorq Toolkit"' && break
  sleep 0.1
done
xwininfo -root -tree 2>/dev/null | grep -q '"Vantorq Toolkit"' || {
  echo "The installed program opened no window" >&2
  cat "$work/program.log" >&2
  exit 1
}
echo "Window open $((SECONDS - start)) s after the start (Wine's own start-up included)"
sleep "${WAIT:-25}"
mkdir -p "$(dirname "$shot")"
xwdtopnm "$work/screen/Xvfb_screen0" 2>/dev/null | pnmtopng >"$shot"
echo "Screenshot of the installed program, range $range: $shot"
