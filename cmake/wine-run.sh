#!/bin/sh
# Runs a Windows program under Wine with the settings the tests rely on: a private prefix
# (never ~/.wine), no Mono or Gecko prompts, and no debugger, so that a crashing program
# exits with its exception code instead of hanging in winedbg or passing.
: "${WINEPREFIX:=${MURLO_WINEPREFIX:-$HOME/.cache/murlo/wineprefix}}"
export WINEPREFIX
export MURLO_WINE=1
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
exec wine "$@"
