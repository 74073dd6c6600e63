#!/usr/bin/env bash
# Runs a Windows test program that draws with Direct3D under Wine, on a virtual display of its
# own. Wine's Direct3D needs an X display with OpenGL (Mesa's software rasteriser serves), and
# the tests' shared prefix has no display driver at all, so such a program runs in a prefix of
# its own with the X11 driver (MURLO_GPU_WINEPREFIX, made on first use by
# wine-display-prefix.sh, with the settings scripts/run gives its own) and its own Xvfb.
# Everything started here is stopped here, whatever the program's outcome: the Wine session
# of that prefix, then the display. One program at a time holds the prefix.
# Without Xvfb the program runs headless like every other test, and its Direct3D cases skip.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v Xvfb >/dev/null 2>&1; then
  exec "$here/wine-run.sh" "$@"
fi
prefix="${MURLO_GPU_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/murlo/wineprefix-gpu}"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
mkdir -p "$(dirname "$prefix")"
exec {lock}>"$prefix.lock"
flock "$lock"

"$here/wine-display-prefix.sh" "$prefix"
# A session left by a program that was killed would still draw on its old display.
wineserver -k >/dev/null 2>&1 </dev/null
wineserver -w >/dev/null 2>&1 </dev/null

# Xvfb picks a free display number and writes it once it accepts connections.
exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset \
                    </dev/null 2>/dev/null)
xvfb=$!
stop() {
  wineserver -k >/dev/null 2>&1 </dev/null
  wineserver -w >/dev/null 2>&1 </dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap stop EXIT
if ! read -r -u "$numbers" display || [[ -z "$display" ]]; then
  echo "wine-gpu-run: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$here/wine-run.sh" "$@"
exit $?
