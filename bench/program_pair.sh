#!/usr/bin/env bash
# Two builds of the desktop program measured at the same time, each with its own simulator and its
# own CPUs, then with the CPUs swapped: the drift of this virtual machine's CPU accounting (tens of
# percent within minutes, see bench/README.md) then weighs on both alike.
#
#   bash bench/program_pair.sh OLD NEW [ROUNDS] [program_bench options...]
#
# Each round runs `program_bench --no-reference` for OLD on the first CPU set and for NEW on the
# second at once, then the other way round. The CPU sets are VANTORQ_PAIR_CPUS (default "0-3 4-7").
# Prints every run's line and, per build, the median share of one core and CPU per refresh request.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${VANTORQ_PROGRAM_BENCH:-$root/build/bench/program_bench}
old=$1
new=$2
rounds=${3:-1}
shift $(($# < 3 ? $# : 3))
read -r cpus_a cpus_b <<<"${VANTORQ_PAIR_CPUS:-0-3 4-7}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run=0
for ((round = 1; round <= rounds; round++)); do
  for order in straight swapped; do
    run=$((run + 1))
    if [[ $order == straight ]]; then first=$cpus_a second=$cpus_b; else first=$cpus_b second=$cpus_a; fi
    taskset -c "$first" "$bench" --no-reference --program "$old" "$@" >"$out/old.$run" 2>&1 &
    waiting=$!
    taskset -c "$second" "$bench" --no-reference --program "$new" "$@" >"$out/new.$run" 2>&1
    wait "$waiting"
    for which in old new; do
      cpus=$([[ $which == old ]] && echo "$first" || echo "$second")
      share=$(sed -n 's/^  cpu: \([0-9.]*\) % of one core (\([0-9.]*\) ms.*/\1 \2/p' "$out/$which.$run")
      [[ -n $share ]] || { echo "run $run ($which) gave no figures:" >&2; cat "$out/$which.$run" >&2; exit 1; }
      echo "$share" >>"$out/$which.shares"
      asked=$(sed -n 's/^  asked: \(.*\)/\1/p' "$out/$which.$run")
      printf 'run %d, %s on CPUs %s: %s %% of one core, %s ms per refresh request; %s\n' "$run" "$which" \
        "$cpus" ${share} "$asked"
    done
  done
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for which in old new; do
  program=$([[ $which == old ]] && echo "$old" || echo "$new")
  printf '%s %s: median %s %% of one core, %s ms per refresh request (%d runs)\n' "$which" "$program" \
    "$(cut -d' ' -f1 "$out/$which.shares" | median)" "$(cut -d' ' -f2 "$out/$which.shares" | median)" \
    "$(wc -l <"$out/$which.shares")"
done
