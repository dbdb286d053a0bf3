#!/usr/bin/env bash
# Fails when a C++ file of the checkout differs from .clang-format (clang-format from Debian, which
# scripts/deps.sh installs). `bash scripts/check_format.sh --fix` rewrites the files instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -o '^[^:]*:[0-9]*' "$report" | sort -u -t: -k1,1 | head -20 >&2
  echo "These files differ from .clang-format: run bash scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files match .clang-format."
