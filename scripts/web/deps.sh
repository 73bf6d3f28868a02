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
# ensure_deb_src and fetch_source, shared with the Windows build.
source "$MOSAICO_ROOT/scripts/windows/deps.sh"

WEB_PACKAGES=(cmake ninja-build pkg-config dpkg-dev emscripten chromium googletest zip)

WEB_CACHE_ROOT=${MOSAICO_CACHE:-$HOME/.cache/mosaico}/web
web_log() { echo "[web deps] $*" >&2; }

# build_web_libdeflate [FLAG]: FLAG (-pthread) goes to every compile and names the prefix.
build_web_libdeflate() {
    local flag=${1:-} version prefix work src
    version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev 2>/dev/null || true)
    [ -n "$version" ] || version=$(apt-cache showsrc libdeflate | awk '/^Version:/{print $2; exit}')
    prefix=$WEB_CACHE_ROOT/libdeflate-$version$flag
    [ -f "$prefix/.done" ] && { echo "$prefix"; return 0; }
    web_log "building libdeflate $version$flag with emcc"
    ensure_deb_src
    work=$WEB_CACHE_ROOT/work/libdeflate$flag
    rm -rf "$work" "$prefix"
    fetch_source libdeflate "$version" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
    if [ -f "$src/CMakeLists.txt" ]; then
        emcmake cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF \
            -DLIBDEFLATE_BUILD_STATIC_LIB=ON -DLIBDEFLATE_BUILD_GZIP=OFF \
            -DLIBDEFLATE_BUILD_TESTS=OFF "-DCMAKE_C_FLAGS=$flag" >/dev/null
        cmake --build "$work/build" -j "$JOBS" >/dev/null
        cmake --install "$work/build" >/dev/null
    else
        # Older releases build with a Makefile only: the library is its portable sources
        # (the processor-specific ones compile to nothing for WebAssembly).
        mkdir -p "$work/obj" "$prefix/lib/pkgconfig" "$prefix/include"
        local c
        for c in "$src"/lib/*.c; do
            emcc -O2 -std=c99 $flag -I"$src" -c "$c" -o "$work/obj/$(basename "$c" .c).o"
        done
        emar rcs "$prefix/lib/libdeflate.a" "$work"/obj/*.o
        cp "$src/libdeflate.h" "$prefix/include/"
        cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: ${version%%-*}
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
PC
    fi
    touch "$prefix/.done"
    rm -rf "$work"
    echo "$prefix"
}

build_web_googletest() {
    local version prefix work
    version=$(dpkg-query -W -f='${Version}' googletest)
    prefix=$WEB_CACHE_ROOT/googletest-$version
    [ -f "$prefix/.done" ] && { echo "$prefix"; return 0; }
    web_log "building GoogleTest $version with emcc"
    work=$WEB_CACHE_ROOT/work/googletest
    rm -rf "$work" "$prefix"
    emcmake cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=ON \
        >/dev/null
    cmake --build "$work" -j "$JOBS" >/dev/null
    cmake --install "$work" >/dev/null
    touch "$prefix/.done"
    rm -rf "$work"
    echo "$prefix"
}

web_deps_main() {
    ensure_packages "${WEB_PACKAGES[@]}" >&2
    # node and npm: Debian's packages where no node is installed; one from elsewhere may
    # bring its own npm.
    command -v node >/dev/null || ensure_packages nodejs >&2
    command -v npm >/dev/null || ensure_packages npm >&2
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    mkdir -p "$WEB_CACHE_ROOT"
    WEB_DEFLATE=$(build_web_libdeflate)
    WEB_DEFLATE_THREADS=$(build_web_libdeflate -pthread)
    WEB_GTEST_PREFIX=$(build_web_googletest)
    echo "PREFIX=$WEB_DEFLATE"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    web_deps_main
fi
