#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ of the real windows, on a virtual X display.
# Needs Xvfb (and the build in build/, made when missing).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$MOSAICO_ROOT"

BUILD=${MOSAICO_BUILD:-build}
OUT=${1:-docs/screenshots}
configure_and_build "$BUILD" "${MOSAICO_BUILD_OPTIONS[@]}"

command -v Xvfb >/dev/null || { echo "screenshots.sh needs Xvfb (apt-get install xvfb)" >&2; exit 1; }
# On :97 or the next free display (only on $MOSAICO_DISPLAY when it is set).
start_xvfb "${MOSAICO_DISPLAY:-97}" "${MOSAICO_DISPLAY:-127}" -screen 0 1280x800x24 -dpi 96
trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT

# A window manager, when one is installed, draws the windows' title bars and borders.
if command -v icewm >/dev/null; then
    DISPLAY=$XVFB_DISPLAY icewm -c /dev/null >/dev/null 2>&1 &
    WM_PID=$!
    trap 'kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true' EXIT
    sleep 1
fi

# At 100 %, and at 200 % on the same 1280 x 800 screen (640 x 400 logical pixels), where the
# windows must shrink to fit.
DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$BUILD/tests/app/mosaico_screenshots" "$OUT"
DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
    "$BUILD/tests/app/mosaico_screenshots" "$OUT/200-percent"
