#!/usr/bin/env bash
# The desktop program with assistive technology attached, beside the same program without it.
#
# Starts the simulator with --live miners on loopback and an Xvfb display, then runs the program
# twice, each time with a private D-Bus session and accessibility bus (at-spi-bus-launcher) and
# the range on its command line: once with the accessibility bridge off, once with it on and a
# client on the bus that listens to every object event for the whole sample and reads every cell
# of the miners table once a third of the way in. After --warmup seconds it samples --seconds:
# the program's CPU (share of one core), its resident memory (mean and peak of one sample a
# second), and with the bridge on the events the client received and how long the read took.
#
#   bench/accessibility_bench.sh [--live 10000] [--warmup 60] [--seconds 60] [--build build]
set -euo pipefail

live=10000 warmup=60 seconds=60 build=build
while (($#)); do
  case $1 in
    --live) live=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$repo" && cd "$build" && pwd)
program=$build/src/app/vantorq_toolkit
simulator=$build/tools/simulator/miner_simulator
client=$repo/bench/accessibility_client.py
for f in "$program" "$simulator"; do
  [[ -x $f ]] || { echo "not built: $f (cmake --build $build --target vantorq_toolkit miner_simulator)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "python3-pyatspi is missing (scripts/deps.sh installs it)" >&2; exit 1; }

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
work=$(mktemp -d /tmp/accessibility_bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator: a fresh block of loopback addresses.
octet=$((100 + RANDOM % 100))
range="127.$octet.0.1-127.$octet.$((live / 256)).$((live % 256))"
"$simulator" --range "$range" --mix firmware=50,cgminer=50 --log-limit 0 >"$work/simulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 120); do grep -q READY "$work/simulator.out" && break; sleep 1; done
grep -q READY "$work/simulator.out" || { echo "the simulator did not start" >&2; cat "$work/simulator.out" >&2; exit 1; }
echo "simulator: $(head -n1 "$work/simulator.out")"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 50); do [[ -s $work/display ]] && break; sleep 0.2; done
export DISPLAY=":$(head -n1 "$work/display")"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

run() { # off|on
  local mode=$1 bus dbus launcher app
  dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
  bus=$(head -n1 "$work/bus")
  dbus=$(head -n1 "$work/bus.pid")
  # In a session of its own, so that it goes with the bus and registry it started.
  DBUS_SESSION_BUS_ADDRESS=$bus setsid /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  sleep 1
  rm -rf "$work/data"
  if [[ $mode == on ]]; then
    env DBUS_SESSION_BUS_ADDRESS="$bus" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
      "$program" --data-dir "$work/data" --add-range "$range" >"$work/program-$mode.log" 2>&1 &
  else
    env DBUS_SESSION_BUS_ADDRESS="$bus" QT_ACCESSIBILITY=0 NO_AT_BRIDGE=1 \
      "$program" --data-dir "$work/data" --add-range "$range" >"$work/program-$mode.log" 2>&1 &
  fi
  app=$!
  sleep "$warmup"
  local listener='' reader=''
  if [[ $mode == on ]]; then
    DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$client" listen "$seconds" >"$work/listen.out" 2>&1 &
    listener=$!
  fi
  local start sum=0 peak=0 samples=0 now
  start=$(ticks "$app")
  for ((second = 1; second <= seconds; ++second)); do
    sleep 1
    if [[ $mode == on && $second -eq $((seconds / 3)) ]]; then
      DBUS_SESSION_BUS_ADDRESS=$bus timeout $((seconds * 3)) /usr/bin/python3 "$client" read >"$work/read.out" 2>&1 &
      reader=$!
    fi
    now=$(rss_mib "$app")
    sum=$(awk -v a="$sum" -v b="$now" 'BEGIN {print a + b}')
    peak=$(awk -v a="$peak" -v b="$now" 'BEGIN {print (b > a ? b : a)}')
    samples=$((samples + 1))
  done
  local used=$(($(ticks "$app") - start)) hz
  hz=$(getconf CLK_TCK)
  printf 'bridge %-3s: CPU %5.1f %% of one core, RSS mean %.0f MiB, peak %.0f MiB\n' "$mode" \
    "$(awk -v t="$used" -v hz="$hz" -v s="$seconds" 'BEGIN {print 100 * t / hz / s}')" \
    "$(awk -v a="$sum" -v n="$samples" 'BEGIN {print a / n}')" "$peak"
  if [[ $mode == on ]]; then
    [[ -n $listener ]] && wait "$listener" || true
    [[ -n $reader ]] && wait "$reader" || true
    sed 's/^/  /' "$work/listen.out" "$work/read.out"
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill -- "-$launcher" 2>/dev/null || true
  kill "$dbus" 2>/dev/null || true
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run off
run on
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
