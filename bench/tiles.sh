#!/usr/bin/env bash
# Prints the markdown section on tile fingerprints and the tile index, using $BUILD/bench/bench_tiles.
set -euo pipefail
: "${BUILD:?BUILD must name a build folder}"
echo "## Tile fingerprints and index"
echo
echo "\`bench_tiles\`: CRC-64 over 4 MiB of random 1 KiB tiles, one call per tile (best of five"
echo "0.1 s windows); 2 million random fingerprints inserted into a \`HashTable\` created with 11"
echo "chains (growth included) and looked up in random order; \`LoadTileIndex\` on a CRC list of"
echo "the same 2 million records (best of three); heap growth per entry after loading it"
echo "(glibc \`mallinfo2\`: 24-byte \`TileRef\` + 16-byte node + the bucket array)."
echo
"$BUILD/bench/bench_tiles"
