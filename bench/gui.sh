#!/usr/bin/env bash
# Prints the markdown section on the desktop program's jobs against mosaico-cli on the same
# input, using bench_window, bench_corpus and mosaico-cli of $BUILD_GUI (a full build: the
# windows are not in the core-only build). Without BUILD_GUI it builds them in Release in
# build-bench-gui. Usage: bench/gui.sh [demo|small|medium|large]   (default large)
set -euo pipefail
scale=${1:-large}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
bench_data --scale "$scale"
# The user map, and a whole game archive of many maps as a large input.
games=("$work"/corpus/game/*)
archive=${games[-1]}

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
window_rows -- --cli "$cli" --dir "$work/data" --runs 3 "$work/corpus/user/big.ufo" "$archive"
