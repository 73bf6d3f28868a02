#!/usr/bin/env bash
# Installs what the web build and its tests need and builds with emcc what Debian has no
# WebAssembly package of: libdeflate from Debian's source package (once on one thread, once
# for the threaded core) and GoogleTest from /usr/src/googletest, into
#   ${MOSAICO_CACHE:-$HOME/.cache/mosaico}/web/<name>-<version>[-pthread]/
# reused while the version stays the same. Prints the single-thread libdeflate prefix on the
# last line as PREFIX=... and sets WEB_DEFLATE, WEB_DEFLATE_THREADS and WEB_GTEST_PREFIX. Sourced by
# scripts/web/build.sh or run.
set -euo pipefail
shopt -s inherit_errexit
MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$MOSAICO_ROOT/scripts/common.sh"
source "$MOSAICO_ROOT/scripts/deps_common.sh"

WEB_PACKAGES=(cmake ninja-build pkg-config dpkg-dev emscripten chromium googletest zip)

WEB_CACHE_ROOT=${MOSAICO_CACHE:-$HOME/.cache/mosaico}/web

# cmake with emcc's toolchain.
web_cmake() { emcmake cmake "$@"; }

web_deps_main() {
    ensure_packages "${WEB_PACKAGES[@]}" >&2
    # node and npm: Debian's packages where no node is installed; one from elsewhere may
    # bring its own npm.
    command -v node >/dev/null || ensure_packages nodejs >&2
    command -v npm >/dev/null || ensure_packages npm >&2
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    mkdir -p "$WEB_CACHE_ROOT"
    # The processor-specific sources of libdeflate compile to nothing for WebAssembly.
    local deflate=("$WEB_CACHE_ROOT" web_cmake emcc emar lib)
    WEB_DEFLATE=$(build_static_libdeflate "${deflate[@]}")
    # shellcheck disable=SC2034 # read by scripts/web/build.sh, as the next
    WEB_DEFLATE_THREADS=$(build_static_libdeflate "${deflate[@]}" -pthread)
    # shellcheck disable=SC2034
    WEB_GTEST_PREFIX=$(build_static_googletest "$WEB_CACHE_ROOT" web_cmake \
        -Dgtest_disable_pthreads=ON)
    echo "PREFIX=$WEB_DEFLATE"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    web_deps_main
fi
