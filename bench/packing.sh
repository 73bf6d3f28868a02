#!/usr/bin/env bash
# Prints the markdown section on CRC list building and map packing, using
# $BUILD/bench/bench_corpus, $BUILD/bench/bench_packing and $BUILD/cli/mosaico-cli.
# Usage: bench/packing.sh [demo|small|medium|large]   (default large)
set -euo pipefail
: "${BUILD:?BUILD must name a build folder}"
scale=${1:-large}
work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ms() { echo "$(( ($2 - $1) / 1000000 )) ms"; }
size() { stat -c %s "$1"; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }

start=$(now)
"$BUILD/bench/bench_corpus" --scale "$scale" "$work/corpus" >/dev/null 2>"$work/corpus.txt"
generated=$(now)
games=("$work"/corpus/game/*)
big="$work/corpus/user/big.ufo"

echo "## CRC list building and map packing"
echo
echo "A synthetic corpus (\`bench_corpus --scale $scale\`, made in $(ms "$start" "$generated")): ${#games[@]} game"
echo "archives of maps and sections painted from shared tilesets, each map with thousands of distinct"
echo "tiles, and a user map (\`big.ufo\`) whose tiles are 85% ones the game archives hold. Every time is"
echo "the best of several runs in one process, the reference run alternating with the measured one;"
echo "\`LoadTileIndex\` runs in a fresh process so that its peak memory is its own."
echo
echo "| Measurement | Mosaico | Reference, same run | Ratio |"
echo "|---|---|---|---|"
"$BUILD/bench/bench_packing" jobs "$work/jobs" "$big" "${games[@]}"
"$BUILD/bench/bench_packing" load "$work/jobs/crclist.crc"

cli="$BUILD/cli/mosaico-cli"
t0=$(now)
"$cli" --dir "$work/jobs" --quiet compress "$big" "$work/big.msq" >/dev/null
t1=$(now)
"$cli" --dir "$work/jobs" --quiet extract "$work/big.msq" "$work/back.ufo" >/dev/null
t2=$(now)
cmp -s "$big" "$work/back.ufo" && same="equal to the byte" || same="DIFFERS"
echo "| \`mosaico-cli compress\`, end to end (CRC list loaded) | $(ms "$t0" "$t1") | | |"
echo "| \`mosaico-cli extract\`, end to end ($same) | $(ms "$t1" "$t2") | | |"

map=$("$cli" list "$big" | awk -F'\t' 'tolower($4) ~ /\.tnt$/ { print $4; exit }')
"$cli" cat "$big" "$map" > "$work/map.tnt"
xz -9 -k -c "$big" > "$work/big.ufo.xz"
zstd -19 -q -c "$big" > "$work/big.ufo.zst"
xz -9 -k -c "$work/map.tnt" > "$work/map.tnt.xz"
ufo=$(size "$big")
echo
echo "Sizes of the user map archive (its map file holds $(size "$work/map.tnt") bytes uncompressed):"
echo
echo "| File | Bytes | Of the .ufo |"
echo "|---|---|---|"
echo "| \`big.ufo\`, the map archive | $ufo | 100.0% |"
echo "| \`big.msq\`, packed by Mosaico | $(size "$work/big.msq") | $(share "$(size "$work/big.msq")" "$ufo") |"
echo "| \`xz -9\` of the .ufo | $(size "$work/big.ufo.xz") | $(share "$(size "$work/big.ufo.xz")" "$ufo") |"
echo "| \`zstd -19\` of the .ufo | $(size "$work/big.ufo.zst") | $(share "$(size "$work/big.ufo.zst")" "$ufo") |"
echo "| \`xz -9\` of the bare map file, for comparison | $(size "$work/map.tnt.xz") | $(share "$(size "$work/map.tnt.xz")" "$ufo") |"
