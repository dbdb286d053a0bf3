#!/usr/bin/env bash
# Installs a Windows installer under Wine the way an operator without administrator rights would
# (silently, into a scratch Wine prefix), checks what it installed, then uninstalls it and checks
# that it took its files away and left the operator's data in place.
#   check-installer.sh INSTALLER [FILE ...]   FILE: paths the install folder must hold
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
installer=$(realpath "$1")
shift
wine_run=$repo/scripts/windows/wine-run.sh

VANTORQ_WINEPREFIX=$(mktemp -d)
export VANTORQ_WINEPREFIX
trap 'WINEPREFIX=$VANTORQ_WINEPREFIX wineserver -k 2>/dev/null || true; rm -rf "$VANTORQ_WINEPREFIX"' EXIT
user=$VANTORQ_WINEPREFIX/drive_c/users/$(id -un)
install_dir="$user/AppData/Local/Programs/Vantorq Toolkit"
shortcut="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantorq Toolkit.lnk"
data_dir="$user/AppData/Roaming/Vantorq/Vantorq Toolkit"
uninstall_key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\VantorqToolkit'

fail() {
  echo "Installer check: $*" >&2
  exit 1
}
settle() { WINEPREFIX=$VANTORQ_WINEPREFIX wineserver -w; }

"$wine_run" "$installer" /S
settle
for path in vantorq_toolkit.exe uninstall.exe "$@"; do
  [[ -f "$install_dir/$path" ]] || fail "the install folder lacks $path"
done
[[ -f $shortcut ]] || fail "no Start-menu entry"
grep -q "^\[$uninstall_key\]" "$VANTORQ_WINEPREFIX/user.reg" || fail "not listed for uninstalling (HKCU)"
if grep -qi "vantorq" "$VANTORQ_WINEPREFIX/system.reg"; then
  fail "wrote to the machine-wide registry (needs administrator rights)"
fi

# The operator's range list, and a file of the operator's own in the install folder.
mkdir -p "$data_dir"
echo "ranges" >"$data_dir/ip_ranges.sqlite"
echo "mine" >"$install_dir/notes.txt"

"$wine_run" "C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Vantorq Toolkit\\uninstall.exe" /S
# The uninstaller copies itself away and runs from there: wait for it to finish.
for _ in $(seq 60); do
  [[ -f "$install_dir/vantorq_toolkit.exe" ]] || break
  sleep 1
done
settle
[[ ! -f "$install_dir/vantorq_toolkit.exe" ]] || fail "the program is still installed after uninstalling"
[[ -z $(find "$install_dir" -type f ! -name notes.txt) ]] || fail "files left behind: $(find "$install_dir" -type f)"
[[ -f "$install_dir/notes.txt" ]] || fail "the uninstaller removed a file it had not installed"
[[ ! -f $shortcut ]] || fail "the Start-menu entry is still there"
! grep -q "^\[$uninstall_key\]" "$VANTORQ_WINEPREFIX/user.reg" || fail "still listed for uninstalling"
[[ -f "$data_dir/ip_ranges.sqlite" ]] || fail "uninstalling removed the operator's range list"
echo "Installer check: installs per user (Start-menu entry, uninstaller), uninstalls cleanly, keeps the range list"
