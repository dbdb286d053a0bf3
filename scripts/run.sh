#!/usr/bin/env bash
# Builds and starts Vantorq Toolkit. Arguments are passed to the program (for example --demo).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
build_dir=${VANTORQ_BUILD_DIR:-$root/build}
exec "$build_dir/src/app/vantorq_toolkit" "$@"
