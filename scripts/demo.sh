#!/usr/bin/env bash
# The headless demonstration: makes sample game archives and a user map in a temporary
# folder, builds a CRC list, compresses the map, extracts it again and compares the result
# to the byte, saying at each step what happened. Uses build/cli/mosaico-cli and
# build/bench/bench_corpus (set MOSAICO_BUILD to use another build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOSAICO_BUILD:-$root/build}
cli="$build/cli/mosaico-cli"
corpus="$build/bench/bench_corpus"
for tool in "$cli" "$corpus"; do
    if [ ! -x "$tool" ]; then
        echo "demo: $tool is missing; build first (./run does, or cmake --build build)." >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -t 1 ]; then
    say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
else
    say() { printf '\n%s\n' "$*"; }
fi
run() { printf '  $ %s\n' "$*" | sed "s|$work|\$DEMO|g; s|$build|build|g"; "$@" 2>&1 | sed "s|$work|\$DEMO|g; s|^|    |"; }
bytes() { stat -c %s "$1"; }

cat <<TEXT
Mosaico demonstration (no display found, so this runs in the terminal).

Mosaico shrinks TA map archives for sending: most 1024-byte tiles of a new map already lie in
the archives every player has installed, so it replaces each such tile by its 8-byte CRC-64,
and the receiver rebuilds the map from their own archives. Everything below happens in a
temporary folder, shown as \$DEMO, which is removed at the end.
TEXT

say "1. Make sample archives: two 'game' archives and a user map that reuses their tiles"
run "$corpus" --scale demo "$work/corpus"
run "$cli" list "$work/corpus/game/basegame.hpi"

say "2. Build the CRC list: fingerprint every tile of every map (.tnt) and section (.sct)"
echo "   Each line shows an archive, how many tiles its files hold and how many were new."
echo "   The list (crclist.crc) and its file list (crclist.mcf) go to the data folder, here \$DEMO/sender."
run "$cli" --dir "$work/sender" build "$work"/corpus/game/*
run ls -l "$work/sender"

say "3. Compress the user map: known tiles become 8-byte references"
cp "$work/corpus/user/big.ufo" "$work/BigWorld.ufo"
run "$cli" --dir "$work/sender" compress "$work/BigWorld.ufo"
ufo=$(bytes "$work/BigWorld.ufo")
msq=$(bytes "$work/BigWorld.msq")
echo "   BigWorld.ufo: $ufo bytes  ->  BigWorld.msq: $msq bytes ($(( 100 * msq / ufo ))% of the original)."

say "4. A receiver with the same game archives builds their own CRC list and extracts the map"
mkdir -p "$work/receiver"
cp "$work/BigWorld.msq" "$work/receiver/"
run "$cli" --dir "$work/receiver/data" --quiet build "$work"/corpus/game/*
run "$cli" --dir "$work/receiver/data" extract "$work/receiver/BigWorld.msq"

say "5. Compare the rebuilt archive with the original"
if cmp "$work/BigWorld.ufo" "$work/receiver/BigWorld.ufo"; then
    echo "   The rebuilt BigWorld.ufo is identical to the original, byte for byte."
else
    echo "   The rebuilt archive differs from the original: that is a fault, please report it." >&2
    exit 1
fi

say "6. A receiver who lacks one of the game archives cannot rebuild the map"
run "$cli" --dir "$work/partial" --quiet build "$work/corpus/game/basegame.hpi"
set +e
run "$cli" --dir "$work/partial" extract "$work/receiver/BigWorld.msq" -o "$work/partial/BigWorld.ufo"
set -e
if [ -e "$work/partial/BigWorld.ufo" ]; then
    echo "   An incomplete archive was left behind: that is a fault, please report it." >&2
    exit 1
fi
echo "   Mosaico says how many tiles are missing and keeps no incomplete archive (exit status 3)."

say "Done."
cat <<TEXT
On a desktop, ./run starts the window instead. The same commands work on your own archives:
  build/cli/mosaico-cli build /path/to/totala2.hpi /path/to/ccmaps.ccx ...
  build/cli/mosaico-cli compress MyMap.ufo      (writes MyMap.msq)
  build/cli/mosaico-cli extract MyMap.msq       (writes MyMap.ufo)
TEXT
