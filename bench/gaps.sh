#!/usr/bin/env bash
# Prints the markdown section on how long the desktop program's window goes without handling
# an event during a compression and an extraction of one map of about 50 MB, pinned to one
# processor (taskset), using bench_window, bench_corpus and mosaico-cli of $BUILD_GUI (a full
# build). Without BUILD_GUI it builds them in Release in build-bench-gui.
# Usage: bench/gaps.sh [CPU]   (default 0: the processor the job is pinned to)
set -euo pipefail
cpu=${1:-0}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
bench_data --scale large --huge-map 50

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
window_rows taskset -c "$cpu" -- --gaps --dir "$work/data" --runs 3 "$work/corpus/user/huge.ufo"
