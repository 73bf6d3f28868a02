#!/usr/bin/env bash
# The CLI cycle on both builds: build a CRC list, compress a map, extract it, append an
# archive, pack a folder and unpack an archive, once with the Linux mosaico-cli and once with
# mosaico-cli.exe under wine, on the same generated archives. Every output must be the same
# to the byte (the file lists name the archives by each system's own paths, so they are
# compared after mapping the Windows paths back).
# Usage: cli_cycle.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux_build=$1
windows_build=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_cli=$linux_build/cli/mosaico-cli
windows_cli=$windows_build/cli/mosaico-cli.exe
export MOSAICO_WINEPREFIX=${MOSAICO_WINEPREFIX:-$windows_build/wineprefix}

work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-cycle.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$linux_build/bench/bench_corpus" --scale demo "$work/corpus" >/dev/null
# A name beyond ASCII, so that the arguments and paths go through as UTF-8 on both sides.
cp "$work/corpus/user/big.ufo" "$work/corpus/user/Kärte.ufo"
mkdir -p "$work/corpus/folder/maps"
printf 'line one\r\nline two\n' >"$work/corpus/folder/readme.txt"
cp "$work/corpus/user/small.ufo" "$work/corpus/folder/maps/inner.bin"

win() { winepath -w "$1" 2>/dev/null; }
linux() { "$linux_cli" --quiet "$@"; }
windows() { "$root/scripts/windows/wine-run" "$windows_cli" --quiet "$@"; }

# cycle SIDE OUT: the whole cycle with one build's CLI, every result under OUT.
cycle() {
    local side=$1 out=$2 p
    mkdir -p "$out/data" "$out/unpacked"
    p() { if [ "$side" = windows ]; then win "$1"; else echo "$1"; fi; }
    cp "$work/corpus/user/Kärte.ufo" "$out/Kärte.ufo"
    "$side" --dir "$(p "$out/data")" build "$(p "$work/corpus/game/basegame.hpi")" >/dev/null
    "$side" --dir "$(p "$out/data")" compress "$(p "$out/Kärte.ufo")" >/dev/null
    mv "$out/Kärte.ufo" "$out/original.ufo"
    "$side" --dir "$(p "$out/data")" extract "$(p "$out/Kärte.msq")" >/dev/null || true
    mv "$out/Kärte.ufo" "$out/extracted-first.ufo" 2>/dev/null || true
    "$side" --dir "$(p "$out/data")" append "$(p "$work/corpus/game/mapsone.ccx")" >/dev/null
    "$side" --dir "$(p "$out/data")" extract "$(p "$out/Kärte.msq")" >/dev/null
    "$side" pack "$(p "$out/packed.ufo")" "$(p "$work/corpus/folder")" >/dev/null
    "$side" unpack "$(p "$work/corpus/user/small.ufo")" "$(p "$out/unpacked")" >/dev/null
    "$side" cat "$(p "$work/corpus/folder/../user/small.ufo")" >/dev/null 2>&1 || true
    "$side" list "$(p "$out/packed.ufo")" >"$out/list.txt"
}

cycle linux "$work/linux"
cycle windows "$work/windows"

status=0
compare() {
    if cmp -s "$work/linux/$1" "$work/windows/$1"; then
        echo "  same: $1 ($(stat -c %s "$work/linux/$1") bytes)"
    else
        echo "  DIFFERENT: $1" >&2
        status=1
    fi
}
for file in data/crclist.crc Kärte.msq Kärte.ufo packed.ufo list.txt; do compare "$file"; done
cmp -s "$work/linux/original.ufo" "$work/linux/Kärte.ufo" \
    || { echo "  the extracted map differs from the original" >&2; status=1; }
(cd "$work/linux/unpacked" && find . -type f | sort) >"$work/linux-files"
(cd "$work/windows/unpacked" && find . -type f | sort) >"$work/windows-files"
if cmp -s "$work/linux-files" "$work/windows-files"; then
    while read -r f; do compare "unpacked/${f#./}"; done <"$work/linux-files"
else
    echo "  DIFFERENT: the unpacked files" >&2
    status=1
fi
# The file lists: one line per archive, each system's own path.
mapped=$(tr -d '\r' <"$work/windows/data/crclist.mcf" | while read -r line; do
    winepath -u "$line" 2>/dev/null; done)
if [ "$mapped" = "$(tr -d '\r' <"$work/linux/data/crclist.mcf")" ]; then
    echo "  same archives: data/crclist.mcf"
else
    echo "  DIFFERENT: data/crclist.mcf" >&2
    status=1
fi
[ $status -eq 0 ] && echo "CLI cycle: the Windows build's outputs equal the Linux build's."
exit $status
