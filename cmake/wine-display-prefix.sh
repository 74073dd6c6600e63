#!/usr/bin/env bash
# Makes the Wine prefix $1 one that draws on the X display, as the program and the tests that
# show windows need it, and brings an existing one up to these settings:
#   - the X11 graphics driver (the tests' shared prefix has the null driver);
#   - unmanaged windows ("Managed"="N"): in managed mode Wine leaves a window's caption and
#     borders to a window manager and puts only the rest on the X display, which cuts the top
#     of a frameless window (its title bar, drawn by the program) off the screen; and with no
#     window manager at all (a bare Xvfb) Wine waits for one whenever a window is hidden;
#   - no crash dialog (wine-run.sh also disables the debugger).
# The settings are stamped into the prefix, so that one made with older settings gets the new.
# The caller keeps other users of the prefix away meanwhile.
set -euo pipefail
prefix="$1"
read -r -d '' settings <<'REG' || true
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="x11"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
stamp=$(sha256sum <<<"$settings" | cut -c1-16)
if [[ -f "$prefix/.murlo-ready" && "$(cat "$prefix/.murlo-ready")" == "$stamp" ]]; then exit 0; fi

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
mkdir -p "$(dirname "$prefix")"
# A prefix without the stamp was never finished: it is made anew.
if [[ ! -f "$prefix/.murlo-ready" ]]; then
  echo "wine-display-prefix: preparing the Wine prefix $prefix (once)" >&2
  rm -rf "$prefix"
  (unset DISPLAY; wineboot -i >/dev/null 2>&1 </dev/null; wineserver -w)
fi
reg=$(mktemp)
trap 'rm -f "$reg"' EXIT
printf '%s\n' "$settings" > "$reg"
# The driver choice takes effect once the prefix's server has stopped.
(unset DISPLAY; wine regedit /S "$reg" >/dev/null 2>&1 </dev/null; wineserver -w)
echo "$stamp" > "$prefix/.murlo-ready"
