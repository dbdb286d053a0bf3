#!/usr/bin/env bash
# Each program given starts on jemalloc: asked to print its statistics at exit (MALLOC_CONF), the
# allocator in charge does so only if it is jemalloc. `--help` ends the program before any window.
set -uo pipefail
status=0
for program in "$@"; do
  out=$(QT_QPA_PLATFORM=offscreen MALLOC_CONF=stats_print:true timeout 20 "$program" --help 2>&1 >/dev/null)
  if grep -q '^___ Begin jemalloc statistics ___' <<<"$out"; then
    echo "ok: $(basename "$program") allocates through jemalloc"
  else
    echo "FAIL: $(basename "$program") does not allocate through jemalloc" >&2
    status=1
  fi
done
exit $status
