#!/usr/bin/env bash
# Builds and starts Vantorq Toolkit.
#
#   bash scripts/run.sh            the program, with the operator's own range list
#   bash scripts/run.sh --demo     also starts the miner fleet simulator with a few hundred mixed
#                                  miners on loopback (127.77.x.y) and runs the program with a
#                                  separate, throw-away range list that holds the simulator's range;
#                                  the operator's own list is not touched
#
# Other arguments are passed to the program. VANTORQ_DEMO_MINERS sets the demo fleet's size (300).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VANTORQ_BUILD_TARGETS="vantorq_toolkit miner_simulator" bash "$root/scripts/build.sh"
build_dir=${VANTORQ_BUILD_DIR:-$root/build}
program="$build_dir/src/app/vantorq_toolkit"

demo=false
args=()
for arg in "$@"; do
  if [[ "$arg" == "--demo" ]]; then demo=true; else args+=("$arg"); fi
done
if ! $demo; then
  exec "$program" "${args[@]}"
fi

simulator="$build_dir/tools/simulator/miner_simulator"
[[ -x "$simulator" ]] || { echo "The simulator was not built: $simulator" >&2; exit 1; }
if [[ $(id -u) -ne 0 ]] && (( $(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024) > 80 )); then
  echo "Note: the simulated firmware miners need port 80 (root); without it only cgminer miners answer." >&2
fi

demo_dir=$(mktemp -d -t vantorq-demo.XXXXXX)
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$demo_dir"
}
trap cleanup EXIT INT TERM

# A few hundred miners of every kind, some of them faulty, some addresses empty.
"$simulator" --range 127.77.0.1-127.77.3.254 --count "${VANTORQ_DEMO_MINERS:-300}" \
  --mix firmware=55,cgminer=30,faulty=10,none=5 --seed 7 --log-limit 0 >"$demo_dir/simulator.out" &
sim_pid=$!
for _ in $(seq 1 300); do
  grep -q '^READY' "$demo_dir/simulator.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "The simulator did not start." >&2; exit 1; }
  sleep 0.1
done
ready=$(grep -m1 '^READY' "$demo_dir/simulator.out") || { echo "The simulator did not report READY." >&2; exit 1; }
range=$(awk '{print $4}' <<<"$ready")
echo "Demo fleet: $ready"
"$program" --data-dir "$demo_dir/data" --add-range "$range" "${args[@]}"
