#!/usr/bin/env bash
# Builds the benchmarks in Release and writes docs/benchmarks.md from every bench/<area>.sh,
# each of which prints a markdown section using the programs in $BUILD.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
ensure_packages "${MOSAICO_PACKAGES[@]}" xz-utils zstd
configure_and_build build-bench -DCMAKE_BUILD_TYPE=Release -DMOSAICO_CORE_ONLY=ON
export BUILD="$root/build-bench"
out="$root/docs/benchmarks.md"
# A part that fails leaves the last table as it was.
trap 'rm -f "$out.tmp"' EXIT
{
    echo "# Benchmarks"
    echo
    echo "Made by \`bench/run.sh\` on $(date -u +%Y-%m-%d)."
    echo
    echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'),"
    echo "$(nproc) logical CPUs, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo) RAM,"
    echo "$(. /etc/os-release; echo "$PRETTY_NAME"), $(g++ --version | head -n1)."
    for part in tiles hpi packing gui gaps; do
        if [ -x "$root/bench/$part.sh" ]; then
            echo
            "$root/bench/$part.sh"
        fi
    done
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
