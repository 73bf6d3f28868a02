# shellcheck shell=bash
# Shared by scripts/windows/deps.sh and scripts/web/deps.sh: the libraries both cross-builds
# make themselves, from Debian's source packages or /usr/src, each in a folder of its own
#   CACHE/<name>-<source version>[suffix]/
# that a .done file marks finished, built in CACHE/work/<name>[suffix]/ (removed afterwards).
# A target is named by CACHE's last folder (windows, web) and its cmake command: a command that
# runs the cmake configure line it is given with the target's toolchain. Each build prints its
# prefix on stdout; everything else goes to stderr. Sourced after scripts/common.sh, not run.

# deps_log CACHE MESSAGE...: "[windows deps] MESSAGE" for the cache folder .../windows.
deps_log() {
    local cache=$1
    shift
    echo "[$(basename "$cache") deps] $*" >&2
}

# run_build COMMAND...: runs COMMAND (a program or a function) at a lower priority, so that the
# machine stays usable during the long builds.
run_build() { (renice -n 10 -p "$BASHPID" >/dev/null && "$@"); }

# A deb-src entry for the mirror apt already uses, so apt-get source works.
ensure_deb_src() {
    if apt-get source --print-uris -qq libdeflate >/dev/null 2>&1; then
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || { echo "[deps] needs root to add a deb-src entry" >&2; exit 1; }
    local uri suite
    uri=$(grep -hoE '^(URIs:|deb) +[a-z]+://[^ ]+' /etc/apt/sources.list.d/*.sources \
        /etc/apt/sources.list 2>/dev/null | grep -v security | head -n1 | awk '{print $2}' || true)
    [ -n "$uri" ] || uri=http://deb.debian.org/debian
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    echo "[deps] adding deb-src $uri $suite" >&2
    cat >/etc/apt/sources.list.d/mosaico-deb-src.sources <<SRC
Types: deb-src
URIs: $uri
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    flock /tmp/mosaico-apt.lock apt-get update -qq >&2
}

# fetch_source PACKAGE VERSION DIR: unpacks Debian's source package (patches applied) in DIR.
fetch_source() {
    local pkg=$1 version=$2 dir=$3
    ensure_deb_src
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1) \
        || (cd "$dir" && apt-get source "$pkg=$version" >&2)
}

# prefix_ready PREFIX: prints PREFIX and succeeds when a build there has finished.
prefix_ready() {
    [ -f "$1/.done" ] && echo "$1"
}

# start_build PREFIX WORK: removes what an unfinished build left in both.
start_build() {
    rm -rf "$2" "$1"
}

# finish_build PREFIX WORK: marks the build in PREFIX finished, removes WORK, prints PREFIX.
finish_build() {
    touch "$1/.done"
    rm -rf "$2"
    echo "$1"
}

# cmake_build_install CMAKE SRC BUILD PREFIX [OPTION...]: configures SRC in BUILD with the
# target's cmake command (Ninja, Release, installed to PREFIX), builds and installs it. cmake's
# output goes to BUILD/configure.log and BUILD/build.log, whose end is shown on a failure.
cmake_build_install() {
    local cmake=$1 src=$2 build=$3 prefix=$4
    shift 4
    mkdir -p "$build"
    run_build "$cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build/configure.log" 2>&1 \
        || { tail -n 40 "$build/configure.log" >&2; exit 1; }
    run_build cmake --build "$build" -j "$JOBS" >"$build/build.log" 2>&1 \
        || { tail -n 40 "$build/build.log" >&2; exit 1; }
    cmake --install "$build" >/dev/null
}

# build_static_libdeflate CACHE CMAKE CC AR SUBDIRS [FLAGS]: Debian's libdeflate (the version of
# the installed libdeflate-dev, else the one apt offers) as a static library with its
# libdeflate.pc, in CACHE/libdeflate-<version>FLAGS. Releases with a CMakeLists.txt build with
# CMAKE; older ones build with a Makefile only, and the library is then compiled directly with
# CC and archived with AR from the .c files of SUBDIRS (folders of the source, as "lib lib/x86").
# FLAGS (as -pthread) go to every compile.
build_static_libdeflate() {
    local cache=$1 cmake=$2 cc=$3 ar=$4 subdirs=$5 flags=${6:-}
    local version prefix work src
    version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev 2>/dev/null || true)
    [ -n "$version" ] || version=$(apt-cache showsrc libdeflate | awk '/^Version:/{print $2; exit}')
    prefix=$cache/libdeflate-$version$flags
    prefix_ready "$prefix" && return 0
    deps_log "$cache" "building libdeflate $version$flags"
    work=$cache/work/libdeflate$flags
    start_build "$prefix" "$work"
    fetch_source libdeflate "$version" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
    if [ -f "$src/CMakeLists.txt" ]; then
        cmake_build_install "$cmake" "$src" "$work/build" "$prefix" \
            -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_STATIC_LIB=ON \
            -DLIBDEFLATE_BUILD_GZIP=OFF -DLIBDEFLATE_BUILD_TESTS=OFF "-DCMAKE_C_FLAGS=$flags"
    else
        mkdir -p "$work/obj" "$prefix/lib/pkgconfig" "$prefix/include"
        local dir c
        # shellcheck disable=SC2086 # SUBDIRS and FLAGS are lists of words
        for dir in $subdirs; do
            for c in "$src/$dir"/*.c; do
                run_build "$cc" -O2 -std=c99 $flags -I"$src" -c "$c" \
                    -o "$work/obj/$(basename "$dir")_$(basename "$c" .c).o"
            done
        done
        "$ar" rcs "$prefix/lib/libdeflate.a" "$work"/obj/*.o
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
    finish_build "$prefix" "$work"
}

# build_static_googletest CACHE CMAKE [OPTION...]: GoogleTest of the installed googletest
# package (/usr/src/googletest) as static libraries, in CACHE/googletest-<version>. The options
# go to its configure.
build_static_googletest() {
    local cache=$1 cmake=$2
    shift 2
    local version prefix work
    version=$(dpkg-query -W -f='${Version}' googletest)
    prefix=$cache/googletest-$version
    prefix_ready "$prefix" && return 0
    deps_log "$cache" "building GoogleTest $version"
    work=$cache/work/googletest
    start_build "$prefix" "$work"
    cmake_build_install "$cmake" /usr/src/googletest "$work" "$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
    finish_build "$prefix" "$work"
}
