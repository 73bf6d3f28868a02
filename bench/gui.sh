#!/usr/bin/env bash
# Prints the markdown section on the desktop program's jobs against mosaico-cli on the same
# input, using bench_window, bench_corpus and mosaico-cli of $BUILD_GUI (a full build: the
# windows are not in the core-only build). Without BUILD_GUI it builds them in Release in
# build-bench-gui. Usage: bench/gui.sh [demo|small|medium|large]   (default large)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-large}
if [ -z "${BUILD_GUI:-}" ]; then
    BUILD_GUI="$root/build-bench-gui"
    if [ ! -f "$BUILD_GUI/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$BUILD_GUI" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$BUILD_GUI" -j "${JOBS:-8}" --target bench_window bench_corpus mosaico-cli \
        >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-bench-gui.XXXXXX")
trap 'rm -rf "$work"' EXIT

cli="$BUILD_GUI/cli/mosaico-cli"
"$BUILD_GUI/bench/bench_corpus" --scale "$scale" "$work/corpus" >/dev/null 2>&1
mkdir -p "$work/data"
"$cli" --dir "$work/data" --quiet build "$work"/corpus/game/* >/dev/null
# The user map, and a whole game archive of many maps as a large input.
archive=$(ls "$work"/corpus/game/* | tail -n 1)

echo "## The desktop program against the command line"
echo
echo "\`bench_window\` starts the real main window (offscreen), with the CRC list of the"
echo "\`bench_corpus --scale $scale\` game archives loaded, clicks \"Compress map\" and \"Extract map\""
echo "with the dialogs answered by a script, and times each job from the click to \"Done\"; in"
echo "between it runs \`mosaico-cli --quiet compress\` / \`extract\` on the same input, timed end to"
echo "end as a player would (process start and CRC list load included). Best of three, the two"
echo "alternating; the outputs of both are compared to the byte. The window lets events through at"
echo "most every 30 ms and refreshes its texts and progress bar then."
echo
echo "| Input, job | Window | \`mosaico-cli\` | Window / CLI |"
echo "|---|---|---|---|"
QT_QPA_PLATFORM=offscreen "$BUILD_GUI/bench/bench_window" --cli "$cli" --dir "$work/data" \
    --runs 3 "$work/corpus/user/big.ufo" "$archive" 2>"$work/window.log" \
    || { cat "$work/window.log" >&2; exit 1; }
