#!/usr/bin/env bash
# Fails when an include points up the order of the code's layers. Inside the core, a folder may use
# the folders before it in this list, never those after it:
#   util → values → net → protocol → miners → storage → work → configure → scanner → alerts
# The core never includes the GUI or the program; the GUI never includes the program (src/app).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root/src"
core_layers=(util values net protocol miners storage work configure scanner alerts)

rank_of() {
  local i
  for i in "${!core_layers[@]}"; do
    [[ "${core_layers[$i]}" == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

failures=0
report() {
  echo "layer order: $1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  layer=${file%%/*}
  sub=${file#*/}
  sub=${sub%%/*}
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%\"*}
    target_layer=${target%%/*}
    case "$layer:$target_layer" in
      core:gui | core:app) report "$file includes $target (the core uses no screen and no program code)" ;;
      gui:app) report "$file includes $target (the screens do not use the program's wiring)" ;;
      core:core)
        t=${target#core/}
        t=${t%%/*}
        own=$(rank_of "$sub")
        other=$(rank_of "$t")
        if ((own < 0)); then
          report "$file: core/$sub/ is not in the layer list of scripts/check_layers.sh"
        elif ((other < 0)); then
          report "$file includes $target: core/$t/ is not in the layer list"
        elif ((other > own)); then
          report "$file includes $target (core/$sub/ comes before core/$t/)"
        fi
        ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(find core gui app -name '*.h' -o -name '*.cpp' | sort)

if ((failures)); then
  echo "$failures include(s) point up the layer order." >&2
  exit 1
fi
echo "Layers: every include points down the order."
