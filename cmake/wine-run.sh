#!/bin/sh
# Runs a Windows program under Wine with the settings the tests rely on: a private prefix
# (never ~/.wine), no Mono or Gecko prompts, and no debugger, so that a crashing program
# exits with its exception code instead of hanging in winedbg or passing.
: "${WINEPREFIX:=${MURLO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/murlo/wineprefix}}"
export WINEPREFIX
export MURLO_WINE=1
# The programs built with the third-party libraries (the sqlite3 shell) are on the PATH, as
# the Linux packages' programs are on Linux.
deps="${MURLO_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/murlo/windows-deps}"
WINEPATH="Z:$(printf '%s' "$deps/bin" | tr '/' '\\')${WINEPATH:+;$WINEPATH}"
export WINEPATH
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
exec wine "$@"
