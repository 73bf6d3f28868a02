#!/usr/bin/env bash
# ./test windows: cross-builds Mosaico for 64-bit Windows (core, CLI, desktop program and
# their tests) with mingw-w64 in build-windows/, runs the tests under wine in a private
# prefix (build-windows/wineprefix) on a virtual display, then runs the CLI cycle of
# scripts/windows/cli_cycle.sh against the Linux build, whose outputs must be the same to the
# byte. The libraries Debian has no mingw build of are built once into the cache
# (scripts/windows/deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/windows/deps.sh"
cd "$root"
start=$SECONDS

echo "== Windows: dependencies =="
prefixes=$(windows_deps_main | sed -n 's/^PREFIX_PATH=//p')

echo "== Windows: cross-build =="
build=$root/build-windows
windows_configure "$build" "$prefixes"
export MOSAICO_WINEPREFIX=$build/wineprefix
# Test discovery runs the test programs under wine while they are built.
cmake --build "$build" -j "$JOBS" || { echo "The Windows build failed." >&2; exit 1; }

echo "== Windows: tests under wine =="
# A virtual display for wine (the windows of the desktop program; the GUI tests themselves
# draw offscreen).
if [ -z "${DISPLAY:-}" ]; then
    start_xvfb 90 120 -screen 0 1280x1024x24
    export DISPLAY=$XVFB_DISPLAY
    # The prefix's wine processes end before their display does.
    trap 'WINEPREFIX=$MOSAICO_WINEPREFIX wineserver -k 2>/dev/null || true
          kill "$XVFB_PID" 2>/dev/null || true' EXIT
else
    trap 'WINEPREFIX=$MOSAICO_WINEPREFIX wineserver -k 2>/dev/null || true' EXIT
fi
# Wine's first start makes the prefix; a test then starts in seconds.
scripts/windows/wine-run cmd /c exit >/dev/null 2>&1 || true
# No test is run again: wine-run itself retries, once, only a program wine ended before it
# ran (no output, within a second), and the count is printed here.
export MOSAICO_WINE_RETRIES=$build/wine-retries.log
rm -f "$MOSAICO_WINE_RETRIES"
ctest --test-dir "$build" --output-on-failure -j "$JOBS" --timeout 300
if [ -s "$MOSAICO_WINE_RETRIES" ]; then
    echo "wine ended $(wc -l <"$MOSAICO_WINE_RETRIES") program(s) before they ran; each was started again:"
    cat "$MOSAICO_WINE_RETRIES"
fi

echo "== Windows: CLI cycle, byte for byte against the Linux build =="
if [ ! -x "$root/build/cli/mosaico-cli" ] || [ ! -x "$root/build/bench/bench_corpus" ]; then
    ensure_packages "${MOSAICO_PACKAGES[@]}"
    configure_and_build build "${MOSAICO_BUILD_OPTIONS[@]}"
fi
scripts/windows/cli_cycle.sh "$root/build" "$build"

echo "Windows tests passed in $((SECONDS - start)) s."
