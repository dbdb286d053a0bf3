#!/usr/bin/env bash
# Proves a built .deb on this machine (root; it installs and removes the package system-wide):
#   1. apt-get installs it with its dependencies;
#   2. the installed program, started once with a range, keeps that range in the operator's range list;
#   3. the program started from its desktop entry's Exec line opens its window under a virtual X
#      server (Xvfb), and a screenshot of the screen is saved;
#   4. apt-get removes (purges) the package, and the range list is still there with its range.
#
#   bash scripts/check_deb.sh [dist/vantorq-toolkit_*.deb] [screenshot.png]
# The operator's own home is not touched: the program runs with a throw-away HOME.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=${1:-$(ls -t "$root"/dist/vantorq-toolkit_*.deb 2>/dev/null | head -n 1)}
shot=${2:-$root/dist/installed-window.png}
[[ -f "$deb" ]] || { echo "No .deb given or found in dist/ (run scripts/package.sh)." >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "Run as root: the package is installed and removed system-wide." >&2; exit 1; }
deb=$(realpath "$deb")

# Tools of this check only: the virtual X server, window listing, and XWD-to-PNG conversion.
export DEBIAN_FRONTEND=noninteractive
tools=(xvfb x11-utils netpbm)
for pkg in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
done

home=$(mktemp -d -t vantorq-home.XXXXXX)
screen_dir=$(mktemp -d -t vantorq-screen.XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill -TERM "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  rm -rf "$home" "$screen_dir"
}
trap cleanup EXIT

echo "== install $deb"
apt-get install -y -qq "$deb" >/dev/null
dpkg-query -W -f='${Package} ${Version} ${Status}\n' vantorq-toolkit

desktop=/usr/share/applications/org.vantorq.Toolkit.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)
echo "== desktop entry Exec line: $exec_line"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -fbdir "$screen_dir" -nolisten tcp >"$screen_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  DISPLAY="$display" xwininfo -root >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$screen_dir/xvfb.log" >&2; exit 1; }
  sleep 0.1
done

run_env=(env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" LANG=C.UTF-8)
range_list="$home/.local/share/Vantorq/Vantorq Toolkit/ip_ranges.sqlite"
range=127.0.0.1-127.0.0.9

# Waits until a top-level window titled "Vantorq Toolkit" is mapped.
wait_for_window() {
  for _ in $(seq 1 150); do
    DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Vantorq Toolkit"' && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
quit_program() {
  kill -TERM "$app_pid"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  echo "   quit on SIGTERM with exit code $code"
  [[ $code -eq 0 ]]
}

echo "== installed program, started once with the range $range"
"${run_env[@]}" /usr/bin/vantorq_toolkit --add-range "$range" >"$home/first.log" 2>&1 &
app_pid=$!
wait_for_window || { cat "$home/first.log" >&2; exit 1; }
sleep 2
quit_program
grep -aq "$range" "$range_list" || { echo "The range list does not hold $range" >&2; exit 1; }
echo "   range list: $range_list ($(stat -c %s "$range_list") bytes) holds $range"

echo "== started from the desktop entry: $exec_line"
# shellcheck disable=SC2086 # the Exec line is split into words as a launcher does
"${run_env[@]}" $exec_line >"$home/entry.log" 2>&1 &
app_pid=$!
wait_for_window || { cat "$home/entry.log" >&2; exit 1; }
sleep 3
DISPLAY="$display" xwininfo -root -tree | grep '"Vantorq Toolkit"' | sed 's/^ */   window: /'
xwdtopnm "$screen_dir/Xvfb_screen0" 2>/dev/null | pnmtopng >"$shot"
echo "   screenshot: $shot"
quit_program

echo "== remove the package (purge: its configuration too)"
apt-get purge -y -qq vantorq-toolkit >/dev/null
if dpkg-query -W -f='${Status}' vantorq-toolkit 2>/dev/null | grep -q "install ok installed"; then
  echo "The package is still installed." >&2
  exit 1
fi
[[ ! -e /usr/bin/vantorq_toolkit ]] || { echo "/usr/bin/vantorq_toolkit is still there" >&2; exit 1; }
grep -aq "$range" "$range_list" || { echo "The range list is gone after removal." >&2; exit 1; }
echo "   package removed; the range list is still there:"
ls -l "$range_list" | sed 's/^/   /'
echo "The .deb installs, starts from its desktop entry and leaves the range list on removal."
