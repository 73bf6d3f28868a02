#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ of the real windows, on a virtual X display.
# Needs Xvfb (and the build in build/, made when missing).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$MOSAICO_ROOT"

BUILD=${MOSAICO_BUILD:-build}
OUT=${1:-docs/screenshots}
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo

command -v Xvfb >/dev/null || { echo "screenshots.sh needs Xvfb (apt-get install xvfb)" >&2; exit 1; }
DISPLAY_NUMBER=${MOSAICO_DISPLAY:-97}
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break
    sleep 0.1
done

# A window manager, when one is installed, draws the windows' title bars and borders.
if command -v icewm >/dev/null; then
    DISPLAY=":$DISPLAY_NUMBER" icewm -c /dev/null >/dev/null 2>&1 &
    WM_PID=$!
    trap 'kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true' EXIT
    sleep 1
fi

# At 100 %, and at 200 % on the same 1280 x 800 screen (640 x 400 logical pixels), where the
# windows must shrink to fit.
DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb "$BUILD/tests/app/mosaico_screenshots" "$OUT"
DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
    "$BUILD/tests/app/mosaico_screenshots" "$OUT/200-percent"
