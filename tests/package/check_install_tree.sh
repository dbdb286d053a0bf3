#!/usr/bin/env bash
# Installs the build into a scratch folder (no root needed) and checks what the .deb will carry:
# the program, a desktop entry that desktop-file-validate accepts and whose Exec and Icon resolve
# inside the tree, the icon at every hicolor size (PNG of exactly that size) and as SVG, and an
# AppStream metainfo that appstreamcli accepts (offline) and that names the entry and the program.
#
#   check_install_tree.sh <build dir> <application id> <icon sizes...>
set -euo pipefail
build_dir=$1 app_id=$2
shift 2
sizes=("$@")

stage=$(mktemp -d -t vantorq-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
root="$stage/usr"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

desktop="$root/share/applications/$app_id.desktop"
metainfo="$root/share/metainfo/$app_id.metainfo.xml"
[[ -f "$desktop" ]] || fail "no desktop entry at ${desktop#"$stage"}"
[[ -f "$metainfo" ]] || fail "no metainfo at ${metainfo#"$stage"}"
((failures == 0)) || exit 1

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
appstreamcli validate-tree --no-net "$stage" >/dev/null || fail "appstreamcli rejects the installed tree"

key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
exec_program=$(key Exec | awk '{print $1}')
[[ -n "$exec_program" && "$exec_program" != */* ]] || fail "Exec should name a program on the PATH, not '$exec_program'"
[[ -x "$root/bin/$exec_program" ]] || fail "Exec names '$exec_program', which is not installed in bin/"
[[ -x "$root/bin/vantorq-cli" ]] || fail "the command-line program vantorq-cli is not installed in bin/"
[[ "$(key Icon)" == "$app_id" ]] || fail "Icon is '$(key Icon)', not the application id $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
grep -q "<binary>$exec_program</binary>" "$metainfo" || fail "the metainfo does not provide the binary $exec_program"

# Width and height of a PNG: the two big-endian 32-bit numbers after the IHDR tag (bytes 16-23).
png_size() {
  local bytes
  bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$bytes"
  echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}
icons="$root/share/icons/hicolor"
for size in "${sizes[@]}"; do
  png="$icons/${size}x${size}/apps/$app_id.png"
  if [[ ! -f "$png" ]]; then
    fail "no ${size}x${size} icon"
  elif [[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]]; then
    fail "the ${size}x${size} icon is not a PNG"
  elif [[ "$(png_size "$png")" != "${size}x${size}" ]]; then
    fail "the ${size}x${size} icon measures $(png_size "$png")"
  fi
done
grep -q "<svg" "$icons/scalable/apps/$app_id.svg" 2>/dev/null || fail "no scalable icon"

# Nothing but the program's own files (the desktop program and the command-line one): no test,
# benchmark or simulator executable.
extra=$(find "$root/bin" -type f ! -name "$exec_program" ! -name vantorq-cli)
[[ -z "$extra" ]] || fail "other executables are installed: ${extra//"$stage"/}"

if ((failures)); then
  echo "$failures check(s) of the installed tree failed." >&2
  exit 1
fi
echo "Installed tree: desktop entry, icons ${sizes[*]} and scalable, metainfo all valid."
