#!/usr/bin/env bash
# Takes the Windows screenshots docs/screenshots/windows-*.png: the Windows build's windows
# (mosaico_screenshots.exe drives the same windows as mosaico.exe) under wine, in a wine
# virtual desktop on an Xvfb display, so that wine draws the Windows frames. Needs the build
# of ./test windows in build-windows/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
build=${MOSAICO_WINDOWS_BUILD:-$root/build-windows}
out=${1:-$root/docs/screenshots}
export MOSAICO_WINEPREFIX=${MOSAICO_WINEPREFIX:-$build/wineprefix}
[ -f "$build/tests/app/mosaico_screenshots.exe" ] || { echo "run ./test windows first" >&2; exit 1; }

start_xvfb 130 160 -screen 0 1280x800x24 -dpi 96
xvfb=$XVFB_PID
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
wine_env() { "$root/scripts/windows/wine-run" reg "$@" >/dev/null 2>&1 || true; }
# A wine started without a display would keep running without one.
WINEPREFIX=$MOSAICO_WINEPREFIX wineserver -k 2>/dev/null || true
# The windows platform, not the tests' offscreen one (wine passes no QT_* variable on).
wine_env add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d windows /f
trap 'wine_env delete "HKCU\Environment" /v QT_QPA_PLATFORM /f; WINEPREFIX=$MOSAICO_WINEPREFIX \
    wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
DISPLAY=$XVFB_DISPLAY "$root/scripts/windows/wine-run" explorer /desktop=Mosaico,1280x800 \
    "$build/tests/app/mosaico_screenshots.exe" "$(winepath -w "$work")"
mkdir -p "$out"
for png in "$work"/*.png; do
    cp "$png" "$out/windows-$(basename "$png")"
    echo "wrote $out/windows-$(basename "$png")"
done
