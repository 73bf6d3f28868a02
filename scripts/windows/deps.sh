#!/usr/bin/env bash
# Installs what the Windows cross-build needs and builds the libraries Debian has no mingw
# package of: libdeflate and Qt 6 from Debian's source packages, GoogleTest from
# /usr/src/googletest. They go to a cache outside the clone,
#   ${MOSAICO_CACHE:-$HOME/.cache/mosaico}/windows/<name>-<source version>/
# and are reused while their source version stays the same. Prints the prefix of each
# library on the last line as PREFIX_PATH=a;b;c. Sourced by scripts/windows/test.sh or run.
set -euo pipefail
shopt -s inherit_errexit
MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$MOSAICO_ROOT/scripts/common.sh"

WINDOWS_PACKAGES=(cmake ninja-build pkg-config dpkg-dev perl g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    libz-mingw-w64-dev wine wine64 xvfb xauth fonts-dejavu-core zip googletest
    qt6-base-dev qt6-base-dev-tools)

CACHE_ROOT=${MOSAICO_CACHE:-$HOME/.cache/mosaico}/windows
TOOLCHAIN=$MOSAICO_ROOT/cmake/mingw-w64-x86_64.cmake
BUILD_JOBS=${JOBS:-$(nproc)}
log() { echo "[windows deps] $*" >&2; }

# A deb-src entry for the mirror apt already uses, so apt-get source works.
ensure_deb_src() {
    if apt-get source --print-uris -qq libdeflate >/dev/null 2>&1; then
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || { log "needs root to add a deb-src entry"; exit 1; }
    local uri suite
    uri=$(grep -hoE '^(URIs:|deb) +[a-z]+://[^ ]+' /etc/apt/sources.list.d/*.sources \
        /etc/apt/sources.list 2>/dev/null | grep -v security | head -n1 | awk '{print $2}' || true)
    [ -n "$uri" ] || uri=http://deb.debian.org/debian
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    log "adding deb-src $uri $suite"
    cat >/etc/apt/sources.list.d/mosaico-deb-src.sources <<SRC
Types: deb-src
URIs: $uri
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    flock /tmp/mosaico-apt.lock apt-get update -qq
}

# fetch_source PACKAGE VERSION DIR: unpacks Debian's source package (patches applied) in DIR.
fetch_source() {
    local pkg=$1 version=$2 dir=$3
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1) \
        || (cd "$dir" && apt-get source "$pkg=$version")
}

run_build() { nice -n 10 "$@"; }

build_libdeflate() {
    local version prefix work src
    version=$(apt-cache showsrc libdeflate | awk '/^Version:/{print $2; exit}')
    local installed
    installed=$(dpkg-query -W -f='${source:Version}' libdeflate-dev 2>/dev/null || true)
    [ -n "$installed" ] && version=$installed
    prefix=$CACHE_ROOT/libdeflate-$version
    [ -f "$prefix/.done" ] && { echo "$prefix"; return 0; }
    log "building libdeflate $version"
    work=$CACHE_ROOT/work/libdeflate
    rm -rf "$work" "$prefix"
    fetch_source libdeflate "$version" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
    if [ -f "$src/CMakeLists.txt" ]; then
        run_build cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_STATIC_LIB=ON \
            -DLIBDEFLATE_BUILD_GZIP=OFF -DLIBDEFLATE_BUILD_TESTS=OFF >/dev/null
        run_build cmake --build "$work/build" -j "$BUILD_JOBS" >/dev/null
        cmake --install "$work/build" >/dev/null
    else
        # Older releases build with a Makefile that makes a DLL for Windows: compile the
        # static library directly from the library's sources.
        mkdir -p "$work/obj" "$prefix/lib/pkgconfig" "$prefix/include"
        local c
        for c in "$src"/lib/*.c "$src"/lib/x86/*.c; do
            run_build x86_64-w64-mingw32-gcc-posix -O2 -fomit-frame-pointer -std=c99 \
                -I"$src" -c "$c" -o "$work/obj/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
        done
        x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libdeflate.a" "$work"/obj/*.o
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

build_googletest() {
    local version prefix work
    version=$(dpkg-query -W -f='${Version}' googletest)
    prefix=$CACHE_ROOT/googletest-$version
    [ -f "$prefix/.done" ] && { echo "$prefix"; return 0; }
    log "building GoogleTest $version"
    work=$CACHE_ROOT/work/googletest
    rm -rf "$work" "$prefix"
    run_build cmake -S /usr/src/googletest -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF \
        >/dev/null
    run_build cmake --build "$work" -j "$BUILD_JOBS" >/dev/null
    cmake --install "$work" >/dev/null
    touch "$prefix/.done"
    rm -rf "$work"
    echo "$prefix"
}

# A static Qt for Windows, against Debian's own host tools of the same version.
build_qt() {
    local version prefix work src
    version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    prefix=$CACHE_ROOT/qt6-base-$version
    [ -f "$prefix/.done" ] && { echo "$prefix"; return 0; }
    log "building a static Qt $version for Windows (about 30 minutes on 2 cores)"
    work=$CACHE_ROOT/work/qt6-base
    rm -rf "$work" "$prefix"
    fetch_source qt6-base "$version" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base*' | head -n1)
    local features=(network sql dbus xml concurrent printsupport opengl vulkan direct2d
        directwrite3 tabletevent jpeg icu zstd glib system_zlib system_png system_jpeg
        system_freetype system_harfbuzz system_pcre2 system_doubleconversion system_libb2
        system_sqlite fontconfig)
    local off=()
    local f
    for f in "${features[@]}"; do off+=("-DFEATURE_$f=OFF"); done
    run_build cmake -S "$src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF -DINPUT_opengl=no "${off[@]}" >"$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    run_build cmake --build "$work/build" -j "$BUILD_JOBS" >"$work/build.log" 2>&1 \
        || { tail -n 40 "$work/build.log" >&2; exit 1; }
    cmake --install "$work/build" >/dev/null
    touch "$prefix/.done"
    rm -rf "$work"
    echo "$prefix"
}

windows_deps_main() {
    local start=$SECONDS
    ensure_packages "${WINDOWS_PACKAGES[@]}" >&2
    mkdir -p "$CACHE_ROOT"
    local need_src=0
    local v
    v=$(dpkg-query -W -f='${source:Version}' libdeflate-dev 2>/dev/null || true)
    [ -f "$CACHE_ROOT/libdeflate-$v/.done" ] || need_src=1
    v=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    [ -f "$CACHE_ROOT/qt6-base-$v/.done" ] || need_src=1
    [ $need_src -eq 0 ] || ensure_deb_src
    local deflate gtest qt
    deflate=$(build_libdeflate)
    gtest=$(build_googletest)
    qt=$(build_qt)
    log "ready in $((SECONDS - start)) s"
    echo "PREFIX_PATH=$deflate;$gtest;$qt"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    windows_deps_main
fi
