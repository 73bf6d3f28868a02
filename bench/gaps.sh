#!/usr/bin/env bash
# Prints the markdown section on how long the desktop program's window goes without handling
# an event during a compression and an extraction of one map of about 50 MB, pinned to one
# processor (taskset), using bench_window, bench_corpus and mosaico-cli of $BUILD_GUI (a full
# build). Without BUILD_GUI it builds them in Release in build-bench-gui.
# Usage: bench/gaps.sh [CPU]   (default 0: the processor the job is pinned to)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpu=${1:-0}
if [ -z "${BUILD_GUI:-}" ]; then
    BUILD_GUI="$root/build-bench-gui"
    if [ ! -f "$BUILD_GUI/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$BUILD_GUI" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$BUILD_GUI" -j "${JOBS:-8}" --target bench_window bench_corpus mosaico-cli \
        >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-bench-gaps.XXXXXX")
trap 'rm -rf "$work"' EXIT

cli="$BUILD_GUI/cli/mosaico-cli"
"$BUILD_GUI/bench/bench_corpus" --scale large --huge-map 50 "$work/corpus" >/dev/null 2>&1
mkdir -p "$work/data"
"$cli" --dir "$work/data" --quiet build "$work"/corpus/game/* >/dev/null

echo "## The window's longest time without an event, on one processor"
echo
echo "\`bench_window --gaps\` starts the real main window (offscreen) pinned to one processor"
echo "with \`taskset -c $cpu\`, the CRC list of the \`bench_corpus --scale large\` game archives"
echo "loaded, and clicks \"Compress map\" on \`huge.ufo\` (one map of 50 MB, 85 % of its tiles"
echo "known) and \"Extract map\" on the \`.msq\` made. A timer due every millisecond measures the"
echo "longest time between two events handled during each job (the worst of three runs), and the"
echo "status fields say where the job was when that time began and when it ended."
echo
echo "| Input, job | Longest time without events | Status before | Status after |"
echo "|---|---|---|---|"
QT_QPA_PLATFORM=offscreen taskset -c "$cpu" "$BUILD_GUI/bench/bench_window" --gaps \
    --dir "$work/data" --runs 3 "$work/corpus/user/huge.ufo" 2>"$work/window.log" \
    || { cat "$work/window.log" >&2; exit 1; }
