#!/usr/bin/env bash
# Fails when an include points up the order of the code's layers. The source folders:
#   core at the bottom; gui and cli above it, side by side (neither uses the other); app on top.
# The command line uses of the program (src/app) only its headless services (app/fleet_services.*,
# the library vantorq_services), which themselves use the core alone.
# Inside the core and inside the GUI, a folder may use the folders before it in its list, never
# those after it:
#   core: util → values → net → protocol → miners → storage → work → configure → scanner → alerts
#   gui:  theme → component → dialog → task_history → notifications → app_info → fleet_table →
#         configure → scanner → main → alerts
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root/src"
core_layers=(util values net protocol miners storage work configure scanner alerts)
gui_layers=(theme component dialog task_history notifications app_info fleet_table configure scanner main
  alerts)
# The program's files the command line may use: the headless services.
headless_services=(app/fleet_services.h)

# The rank of folder $2 in the list named $1; -1 when it is not in it.
rank_of() {
  local -n layers=$1
  local i
  for i in "${!layers[@]}"; do
    [[ "${layers[$i]}" == "$2" ]] && { echo "$i"; return; }
  done
  echo -1
}

is_headless_service() {
  local f
  for f in "${headless_services[@]}"; do
    [[ "$f" == "$1" || "${f%.h}.cpp" == "$1" ]] && return 0
  done
  return 1
}

failures=0
report() {
  echo "layer order: $1" >&2
  failures=$((failures + 1))
}

# Checks an include between two folders of the same area ($1: core or gui; its list is $1_layers).
check_inner() {
  local area=$1 file=$2 target=$3 sub=$4
  local t own other
  t=${target#"$area"/}
  t=${t%%/*}
  own=$(rank_of "${area}_layers" "$sub")
  other=$(rank_of "${area}_layers" "$t")
  if ((own < 0)); then
    report "$file: $area/$sub/ is not in the layer list of scripts/check_layers.sh"
  elif ((other < 0)); then
    report "$file includes $target: $area/$t/ is not in the layer list"
  elif ((other > own)); then
    report "$file includes $target ($area/$sub/ comes before $area/$t/)"
  fi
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
      core:gui | core:cli | core:app) report "$file includes $target (the core uses no screen and no program code)" ;;
      gui:app) report "$file includes $target (the screens do not use the program's wiring)" ;;
      gui:cli) report "$file includes $target (the screens do not use the command line)" ;;
      cli:gui) report "$file includes $target (the command line uses no screen)" ;;
      cli:app)
        is_headless_service "$target" ||
          report "$file includes $target (the command line uses of the program only its headless services)"
        ;;
      app:cli | app:gui)
        if is_headless_service "$file"; then
          report "$file includes $target (the headless services use the core alone)"
        elif [[ $target_layer == cli ]]; then
          report "$file includes $target (the desktop program does not use the command line)"
        fi
        ;;
      app:app)
        if is_headless_service "$file" && ! is_headless_service "$target"; then
          report "$file includes $target (the headless services use the core alone)"
        fi
        ;;
      core:core) check_inner core "$file" "$target" "$sub" ;;
      gui:gui) check_inner gui "$file" "$target" "$sub" ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(find core gui cli app -name '*.h' -o -name '*.cpp' | sort)

if ((failures)); then
  echo "$failures include(s) point up the layer order." >&2
  exit 1
fi
echo "Layers: every include points down the order."
