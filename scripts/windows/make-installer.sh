#!/usr/bin/env bash
# Packs a staged Windows program folder into an NSIS installer (packaging/windows/installer.nsi).
#   make-installer.sh BIN_DIR ICON VERSION OUTFILE
# BIN_DIR holds the program with its DLLs and plug-in folders, as the installed folder will.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=$(cd "$1" && pwd)
icon=$(realpath "$2")
version=$3
installer=$(realpath -m "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The install and delete lines of every staged file: the uninstaller removes what was installed,
# nothing else.
files=$work/files.nsh
unfiles=$work/unfiles.nsh
: >"$files"
: >"$unfiles"
while IFS= read -r dir; do
  rel=${dir#"$bin"}
  rel=${rel#/}
  win=${rel//\//\\}
  echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$files"
  find "$dir" -maxdepth 1 -type f -printf '%f\n' | sort | while IFS= read -r name; do
    echo "File \"$dir/$name\"" >>"$files"
    echo "Delete \"\$INSTDIR${win:+\\$win}\\$name\"" >>"$unfiles"
  done
done < <(find "$bin" -type d | sort)
# Folders deepest first, and only when empty.
find "$bin" -mindepth 1 -type d | sort -r | while IFS= read -r dir; do
  rel=${dir#"$bin"/}
  echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$unfiles"
done

makensis -V2 -DVERSION="$version" -DFILES="$files" -DUNFILES="$unfiles" -DICON="$icon" \
  -DOUTFILE="$installer" "$repo/packaging/windows/installer.nsi"
