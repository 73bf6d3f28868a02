#!/usr/bin/env bash
# Prints the markdown section on HPI archives, using $BUILD/bench/bench_hpi.
set -euo pipefail
: "${BUILD:?BUILD must name a build folder}"
root=$(cd "$(dirname "$0")/.." && pwd)
real=()
[ -f "$root/../shared/real/ta3d.hpi" ] && real+=("$root/../shared/real/ta3d.hpi")
echo "## HPI archives"
echo
echo "\`bench_hpi\`: archives written in memory from the same files with each method and zlib"
echo "level, against zlib's own compress2 at level 9; then whole archives read back by our reader,"
echo "against libdeflate (and zlib) inflating the same chunks with no archive around them."
echo
"$BUILD/bench/bench_hpi" "${real[@]}" 2>/dev/null
