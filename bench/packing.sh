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
echo "measured as said in each table, the reference always in the same run. On a machine shared"
echo "with other work, ratios move by a tenth or two from run to run."
# The in-process jobs' table comes last, but its build makes the CRC list the others use.
"$BUILD/bench/bench_packing" jobs "$work/jobs" "$big" "${games[@]}" > "$work/jobs.txt"
"$BUILD/bench/bench_packing" load "$work/jobs/crclist.crc" >> "$work/jobs.txt"

cli="$BUILD/cli/mosaico-cli"

# Medians of N (default 5, odd) alternating pairs of two commands, in ms: prints
# "measured reference".
median_pair() {
    local a=() b=() i t0 t1 t2 n=${3:-5}
    for ((i = 0; i < n; ++i)); do
        t0=$(now); eval "$2" >/dev/null; t1=$(now); eval "$1" >/dev/null; t2=$(now)
        b+=($(( (t1 - t0) / 1000000 ))); a+=($(( (t2 - t1) / 1000000 )))
    done
    local mid=$(( (n + 1) / 2 ))
    echo "$(printf '%s\n' "${a[@]}" | sort -n | sed -n ${mid}p) $(printf '%s\n' "${b[@]}" | sort -n | sed -n ${mid}p)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "### Build on 1, 2, 4 and all cores"
echo
echo "The build (\`BuildCrcList\` of the ${#games[@]} game archives, in process) against the least any"
echo "build must do: open the same archives and inflate every map and section file, the files"
echo "spread over as many threads as the process may use (our reader, one file per thread). Each"
echo "line runs under \`taskset\` on that many cores; medians of 5 alternating pairs. Target: build"
echo "within 1.3× of the reference on every core count."
echo
echo "| Cores | Build | File-parallel read and inflate | Ratio | Reference inflates |"
echo "|---:|---:|---:|---:|---:|"
all=$(nproc)
for cores in 1 2 4 "$all"; do
    taskset -c "0-$((cores - 1))" "$BUILD/bench/bench_packing" build "$work/cores" "${games[@]}"
done

echo
echo "### Extraction against pack"
echo
echo "\`mosaico-cli extract big.msq\` (CRC list in the data folder) against \`mosaico-cli pack\` of"
echo "the same .ufo's files (unpacked once beforehand), both end to end as programs; medians of"
echo "11 alternating pairs. Target: within 1.2×."
echo
"$cli" --dir "$work/jobs" --quiet compress -f "$big" -o "$work/pair.msq" >/dev/null
"$cli" unpack "$big" "$work/unpacked" >/dev/null
read -r extract pack < <(median_pair \
    "\"$cli\" --dir \"$work/jobs\" --quiet extract -f \"$work/pair.msq\" -o \"$work/pair.ufo\"" \
    "\"$cli\" pack -f \"$work/packed.ufo\" \"$work/unpacked\"" 11)
cmp -s "$big" "$work/pair.ufo" && same="equal to the byte" || same="DIFFERS"
echo "| Measurement | Time | Reference | Ratio |"
echo "|---|---:|---:|---:|"
echo "| \`extract\` of big.msq ($same) | $extract ms | \`pack\` of its files: $pack ms | $(ratio "$extract" "$pack")× |"

echo
echo "### Compression and extraction against the CRC list's length"
echo
echo "\`mosaico-cli compress big.ufo\` and \`extract\` of the result with CRC lists of 10^4, 10^6 and"
echo "4·10^6 records (the records big.ufo's tiles need, spread among records of random"
echo "fingerprints), end to end; medians of 5 runs. Reading the list is \`cat\` of the list"
echo "file (page cache). Target: compress at 4·10^6 within 1.5× of compress at 10^4 plus one read"
echo "of the 4·10^6 list."
echo
kept=$("$BUILD/bench/bench_packing" lists "$work/lists" "$big" "$work/jobs/crclist.crc" \
    "$work/jobs/crclist.mcf" 10000 1000000 4000000)
echo "| Records | List size | Read the list | \`compress\` | \`extract\` (equal to the byte) |"
echo "|---:|---:|---:|---:|---:|"
for n in 10000 1000000 4000000; do
    d="$work/lists/$n"
    read -r c r < <(median_pair "\"$cli\" --dir \"$d\" --quiet compress -f \"$big\" -o \"$d/big.msq\"" \
        "cat \"$d/crclist.crc\" > /dev/null")
    read -r x r2 < <(median_pair "\"$cli\" --dir \"$d\" --quiet extract -f \"$d/big.msq\" -o \"$d/back.ufo\"" \
        "cat \"$d/crclist.crc\" > /dev/null")
    cmp -s "$big" "$d/back.ufo" && eq="yes" || eq="NO"
    eval "c_$n=$c r_$n=$r"
    echo "| $n | $(size "$d/crclist.crc") | $r ms | $c ms | $x ms ($eq) |"
done
echo
echo "The lists hold the $kept records big.ufo's tiles need. Compress at 4·10^6 records: ${c_4000000} ms;"
echo "the target, 1.5 × ${c_10000} ms + ${r_4000000} ms = $(awk -v a="$c_10000" -v b="$r_4000000" 'BEGIN { printf "%.0f", 1.5 * a + b }') ms."

echo
echo "### In-process jobs"
echo
echo "Best of several runs in one process, the reference run alternating with the measured one;"
echo "the build's reference here reads and inflates the files one after another on one thread."
echo "\`LoadTileIndex\` runs in a fresh process so that its peak memory is its own."
echo
echo "| Measurement | Mosaico | Reference, same run | Ratio |"
echo "|---|---|---|---|"
cat "$work/jobs.txt"
t0=$(now)
"$cli" --dir "$work/jobs" --quiet compress -f "$big" -o "$work/big.msq" >/dev/null
t1=$(now)
"$cli" --dir "$work/jobs" --quiet extract -f "$work/big.msq" -o "$work/back.ufo" >/dev/null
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
