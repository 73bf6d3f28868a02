# Shared by ./run and ./test: installs what is missing, configures and builds.
# Sourced, not run.

MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian packages the build and the tests need.
MOSAICO_PACKAGES=(cmake g++ make pkg-config clang libclang-rt-14-dev clang-format qt6-base-dev
    libdeflate-dev zlib1g-dev libgtest-dev libgmock-dev googletest libstb-dev cmark-gfm)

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
# BUILD_DIR was configured with exactly these before.
configure_if_changed() {
    local dir=$1
    shift
    local stamp="$dir/.mosaico-configure-options"
    local wanted
    wanted=$(printf '%s\n' "$@")
    if [ -f "$dir/CMakeCache.txt" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
        return 0
    fi
    mkdir -p "$dir"
    rm -f "$stamp"
    if ! cmake "$@" >"$dir/configure.log" 2>&1; then
        echo "cmake could not configure $dir:" >&2
        tail -n 40 "$dir/configure.log" >&2
        exit 1
    fi
    printf '%s\n' "$wanted" >"$stamp"
}
