# shellcheck shell=bash
# Shared by ./run, ./test and the scripts: installs what is missing, configures and builds.
# Sourced, not run.

MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian packages the build and the tests need.
# shellcheck disable=SC2034 # read by the scripts that source this, as the other settings
MOSAICO_PACKAGES=(cmake g++ make pkg-config clang libclang-rt-14-dev clang-format qt6-base-dev
    libdeflate-dev zlib1g-dev libgtest-dev libgmock-dev googletest libstb-dev cmark-gfm)

# The options of the main build in build/. ./test, ./run and the scripts that use its programs
# all configure it with these, so that none of them configures it anew after another.
# shellcheck disable=SC2034
MOSAICO_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)

# Installs the given Debian packages when any is missing: with apt-get as root, else
# prints the one sudo line and stops.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        # One apt-get at a time: two checkouts set up at once must not fight for apt's locks.
        flock /tmp/mosaico-apt.lock sh -c 'apt-get update -qq &&
            apt-get install -y -qq --no-install-recommends "$@"' sh "${missing[@]}" \
            || { echo "apt-get could not install: ${missing[*]}" >&2; exit 1; }
    else
        echo "Mosaico needs these Debian packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build BUILD_DIR [cmake options...]: configures when the folder is new or the
# options differ from the last configure, then builds incrementally. cmake's output goes to
# BUILD_DIR/configure.log and is shown when the configure fails.
configure_and_build() {
    local dir=$1
    shift
    configure_if_changed "$MOSAICO_ROOT/$dir" -S "$MOSAICO_ROOT" -B "$MOSAICO_ROOT/$dir" "$@"
    cmake --build "$MOSAICO_ROOT/$dir" -j "$JOBS" \
        || { echo "The build in $dir failed." >&2; exit 1; }
}

# configure_if_changed BUILD_DIR [cmake arguments...]: runs cmake with the arguments unless
# BUILD_DIR was configured with exactly these before and the project's settings in its cache
# are still the ones that configure left (a cmake run by hand may have changed them since).
# A folder configured anew starts from a fresh cache, so that nothing set before lingers.
configure_if_changed() {
    local dir=$1
    shift
    local stamp="$dir/.mosaico-configure-options"
    local wanted
    wanted=$(printf '%s\n' "$@")
    if [ -f "$dir/CMakeCache.txt" ] && [ -f "$stamp" ] \
        && [ "$(cat "$stamp")" = "$wanted"$'\n'"$(cached_settings "$dir")" ]; then
        return 0
    fi
    mkdir -p "$dir"
    rm -f "$stamp"
    # Only the cache goes: the objects stay, and what the same flags built is not built again.
    rm -f "$dir/CMakeCache.txt"
    if ! cmake "$@" >"$dir/configure.log" 2>&1; then
        echo "cmake could not configure $dir:" >&2
        tail -n 40 "$dir/configure.log" >&2
        exit 1
    fi
    printf '%s\n%s\n' "$wanted" "$(cached_settings "$dir")" >"$stamp"
}

# cached_settings BUILD_DIR: the project's options, the build type, the generator and the
# toolchain as BUILD_DIR's cache holds them.
cached_settings() {
    grep -E '^(MOSAICO_[A-Z_]+|CMAKE_BUILD_TYPE|CMAKE_GENERATOR|CMAKE_TOOLCHAIN_FILE):' \
        "$1/CMakeCache.txt" | sort
}

# mosaico_version: the version in the top CMakeLists.txt.
mosaico_version() {
    sed -n 's/^project(Mosaico VERSION \([0-9.]*\).*/\1/p' "$MOSAICO_ROOT/CMakeLists.txt"
}

# build_deb: the Linux package (cpack) of the main build, made anew; prints its path.
build_deb() {
    rm -f "$MOSAICO_ROOT"/build/package/mosaico_*.deb
    (cd "$MOSAICO_ROOT/build" && cpack -G DEB >/dev/null) || { echo "cpack failed" >&2; exit 1; }
    ls "$MOSAICO_ROOT"/build/package/mosaico_"$(mosaico_version)"_*.deb
}

# start_xvfb FIRST LAST [XVFB OPTION...]: starts Xvfb on the first free display from :FIRST to
# :LAST and waits until it takes connections; sets XVFB_DISPLAY (as :90) and XVFB_PID. A
# display another server takes first is passed over. Stops when none is free.
start_xvfb() {
    local first=$1 last=$2 n
    shift 2
    for n in $(seq "$first" "$last"); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -nolisten tcp "$@" >/dev/null 2>&1 &
        XVFB_PID=$!
        # shellcheck disable=SC2034
        XVFB_DISPLAY=:$n
        for _ in $(seq 50); do
            kill -0 "$XVFB_PID" 2>/dev/null || break
            [ -e "/tmp/.X11-unix/X$n" ] && return 0
            sleep 0.1
        done
        kill "$XVFB_PID" 2>/dev/null || true
    done
    echo "No free display for Xvfb from :$first to :$last." >&2
    exit 1
}
