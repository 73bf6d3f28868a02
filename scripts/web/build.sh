#!/usr/bin/env bash
# Builds the web page into dist/web/: the core with emcc, once on one thread (build-web/) and
# once with threads (build-web-threads/, used where the page is cross-origin isolated), and
# the page's files beside them. Sourced by ./run web and ./test web, or run.
set -euo pipefail
MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$MOSAICO_ROOT/scripts/web/deps.sh"

WEB_TOOLCHAIN=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
WEB_OUT=$MOSAICO_ROOT/dist/web

# web_configure_and_build BUILD_DIR TARGETS [cmake options...]. The tests run under node,
# whose fetch must be off: the emcc runtime would fetch its .wasm by path with it.
web_configure_and_build() {
    local name=$1 dir=$MOSAICO_ROOT/$1 targets=$2
    shift 2
    configure_if_changed "$dir" -S "$MOSAICO_ROOT" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WEB_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DMOSAICO_CORE_ONLY=ON -DMOSAICO_BENCH=OFF "$@" \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch"
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$JOBS" --target $targets \
        || { echo "The web build in $name failed." >&2; exit 1; }
}

# web_build [TESTS]: the page in dist/web/; with TESTS=1 the single-thread build also makes
# the core's tests (for node).
web_build() {
    local tests=${1:-0}
    web_deps_main >/dev/null
    local gtest=()
    [ "$tests" = 1 ] && gtest=("-DGTest_DIR=$WEB_GTEST_PREFIX/lib/cmake/GTest")
    local targets=mosaico-core
    [ "$tests" = 1 ] && targets=all
    PKG_CONFIG_LIBDIR=$WEB_DEFLATE/lib/pkgconfig web_configure_and_build build-web "$targets" \
        "-DMOSAICO_TESTS=$([ "$tests" = 1 ] && echo ON || echo OFF)" "${gtest[@]}" \
        "-DCMAKE_EXE_LINKER_FLAGS=-L$WEB_DEFLATE/lib"
    PKG_CONFIG_LIBDIR=$WEB_DEFLATE_THREADS/lib/pkgconfig web_configure_and_build \
        build-web-threads mosaico-core -DMOSAICO_TESTS=OFF -DCMAKE_C_FLAGS=-pthread \
        -DCMAKE_CXX_FLAGS=-pthread "-DCMAKE_EXE_LINKER_FLAGS=-pthread -L$WEB_DEFLATE_THREADS/lib"
    rm -rf "$WEB_OUT"
    mkdir -p "$WEB_OUT/threads"
    cp "$MOSAICO_ROOT"/build-web/web/mosaico-core.{js,wasm} "$WEB_OUT/"
    cp "$MOSAICO_ROOT"/build-web-threads/web/mosaico-core.{js,wasm,worker.js} "$WEB_OUT/threads/"
    cp "$MOSAICO_ROOT"/web/{index.html,page.js,worker.js,style.css} "$WEB_OUT/"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    web_build "${1:-0}"
fi
