#!/usr/bin/env bash
# Prints the markdown section on tile fingerprints and the tile index, using $BUILD/bench/bench_tiles.
set -euo pipefail
: "${BUILD:?BUILD must name a build folder}"
echo "## Tile fingerprints and index"
echo
echo "\`bench_tiles\`: CRC-64 over 4 MiB of random 1 KiB tiles; 2 million random fingerprints"
echo "inserted into and looked up in a \`HashTable\`; \`LoadTileIndex\` on a CRC list of the same"
echo "2 million records; heap growth per entry after loading it."
echo
"$BUILD/bench/bench_tiles" 2>/dev/null
