#!/usr/bin/env bash
# Runs a Windows program under Wine in the Windows build's own Wine prefix (a scratch Windows user
# profile, never ~/.wine): the emulator of the cross build's tests (CMAKE_CROSSCOMPILING_EMULATOR).
# Wine's debug chatter is off; mono and gecko are not asked for (nothing here needs .NET or HTML).
export WINEPREFIX=${VANTORQ_WINEPREFIX:-${VANTORQ_WINDOWS_CACHE:-$HOME/.cache/vantorq-windows}/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
exec wine "$@"
