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
source "$MOSAICO_ROOT/scripts/deps_common.sh"

WINDOWS_PACKAGES=(cmake ninja-build pkg-config dpkg-dev perl g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    libz-mingw-w64-dev wine wine64 xvfb xauth fonts-dejavu-core zip googletest
    qt6-base-dev qt6-base-dev-tools)

WINDOWS_CACHE_ROOT=${MOSAICO_CACHE:-$HOME/.cache/mosaico}/windows
WINDOWS_TOOLCHAIN=$MOSAICO_ROOT/cmake/mingw-w64-x86_64.cmake

# cmake with the mingw-w64 toolchain.
mingw_cmake() { cmake -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" "$@"; }

# A static Qt for Windows, against Debian's own host tools of the same version.
build_qt() {
    local version prefix work src
    version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    prefix=$WINDOWS_CACHE_ROOT/qt6-base-$version
    prefix_ready "$prefix" && return 0
    deps_log "$WINDOWS_CACHE_ROOT" \
        "building a static Qt $version for Windows (about 30 minutes on 2 cores)"
    work=$WINDOWS_CACHE_ROOT/work/qt6-base
    start_build "$prefix" "$work"
    fetch_source qt6-base "$version" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base*' | head -n1)
    local features=(network sql dbus xml concurrent printsupport opengl vulkan direct2d
        directwrite3 tabletevent jpeg icu zstd glib system_zlib system_png system_jpeg
        system_freetype system_harfbuzz system_pcre2 system_doubleconversion system_libb2
        system_sqlite fontconfig)
    local off=()
    local f
    for f in "${features[@]}"; do off+=("-DFEATURE_$f=OFF"); done
    cmake_build_install mingw_cmake "$src" "$work/build" "$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF -DINPUT_opengl=no "${off[@]}"
    finish_build "$prefix" "$work"
}

windows_deps_main() {
    local start=$SECONDS
    ensure_packages "${WINDOWS_PACKAGES[@]}" >&2
    mkdir -p "$WINDOWS_CACHE_ROOT"
    local deflate gtest qt
    deflate=$(build_static_libdeflate "$WINDOWS_CACHE_ROOT" mingw_cmake \
        x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-ar-posix "lib lib/x86")
    gtest=$(build_static_googletest "$WINDOWS_CACHE_ROOT" mingw_cmake -Dgtest_disable_pthreads=OFF)
    qt=$(build_qt)
    deps_log "$WINDOWS_CACHE_ROOT" "ready in $((SECONDS - start)) s"
    echo "PREFIX_PATH=$deflate;$gtest;$qt"
}

# windows_configure BUILD_DIR PREFIX_PATH: configures the cross-build of Mosaico in BUILD_DIR
# (an absolute path) against the libraries of windows_deps_main, unless it is configured so.
windows_configure() {
    local build=$1 prefixes=$2
    PKG_CONFIG_LIBDIR="${prefixes%%;*}/lib/pkgconfig" configure_if_changed "$build" \
        -S "$MOSAICO_ROOT" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DMOSAICO_BENCH=OFF \
        -DMOSAICO_WINDOWS_PREFIX="$prefixes" -DCMAKE_PREFIX_PATH="$prefixes" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    windows_deps_main
fi
