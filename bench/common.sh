# shellcheck shell=bash
# Shared by bench/gui.sh and bench/gaps.sh, which time the desktop program's window: the
# programs of $BUILD_GUI (a full build: the windows are not in the core-only build), built in
# Release in build-bench-gui when BUILD_GUI is unset, and a work folder removed at the end.
# Sourced, not run, with root set to the project folder; sets BUILD_GUI, cli and work.
# shellcheck disable=SC2154 # root comes from the script that sources this
source "$root/scripts/common.sh"
if [ -z "${BUILD_GUI:-}" ]; then
    BUILD_GUI="$MOSAICO_ROOT/build-bench-gui"
    configure_if_changed "$BUILD_GUI" -S "$MOSAICO_ROOT" -B "$BUILD_GUI" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$BUILD_GUI" -j "$JOBS" --target bench_window bench_corpus mosaico-cli \
        >/dev/null || { echo "The build in $BUILD_GUI failed." >&2; exit 1; }
fi
cli="$BUILD_GUI/cli/mosaico-cli"
work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-bench-$(basename "$0" .sh).XXXXXX")
trap 'rm -rf "$work"' EXIT

# bench_data [BENCH_CORPUS OPTION...]: the archives bench_corpus makes with these options in
# $work/corpus (game/ and user/), and the CRC list of its game archives in $work/data.
bench_data() {
    "$BUILD_GUI/bench/bench_corpus" "$@" "$work/corpus" >/dev/null 2>&1
    mkdir -p "$work/data"
    "$cli" --dir "$work/data" --quiet build "$work"/corpus/game/* >/dev/null
}

# window_rows [LAUNCHER...] -- [BENCH_WINDOW OPTION...]: the table rows bench_window prints,
# run offscreen (through LAUNCHER, as taskset -c 0, when one is given); its messages are shown
# only when it fails.
window_rows() {
    local launcher=()
    while [ "$1" != -- ]; do
        launcher+=("$1")
        shift
    done
    shift
    QT_QPA_PLATFORM=offscreen "${launcher[@]}" "$BUILD_GUI/bench/bench_window" "$@" \
        2>"$work/window.log" || { cat "$work/window.log" >&2; exit 1; }
}
