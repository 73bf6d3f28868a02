#!/usr/bin/env bash
# ./test web: builds the page, runs the core's tests that apply under node, then drives the
# page in headless Chromium through the whole cycle on generated archives and compares every
# output with the native CLI's, byte for byte (tests/web/page_test.js).
# MOSAICO_WEB_MEASURE=1 runs the cycle on the 40 MB corpus instead, with one full build, and
# prints the web and native times side by side.
set -euo pipefail
MOSAICO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$MOSAICO_ROOT/scripts/web/build.sh"
cd "$MOSAICO_ROOT"

# The browser driver, from the npm registry, outside the clone.
PUPPETEER_VERSION=24.9.0
ensure_driver() {
    local dir=$WEB_CACHE_ROOT/driver
    if [ ! -f "$dir/node_modules/puppeteer-core/package.json" ] ||
        [ "$(node -p "require('$dir/node_modules/puppeteer-core/package.json').version")" != \
            "$PUPPETEER_VERSION" ]; then
        mkdir -p "$dir"
        echo '{"private": true}' >"$dir/package.json"
        # puppeteer-core brings no browser: it drives Debian's chromium.
        (cd "$dir" && npm install --no-audit --no-fund --loglevel=error \
            "puppeteer-core@$PUPPETEER_VERSION" >/dev/null)
    fi
    echo "$dir/node_modules"
}

echo "== Web build =="
ensure_packages "${MOSAICO_PACKAGES[@]}"
web_build "${MOSAICO_WEB_NODE_TESTS:-1}"

echo "== Core tests under node =="
source "$MOSAICO_ROOT/scripts/web/node_tests.sh"
run_node_tests

echo "== The page in headless Chromium =="
# The native CLI and the corpus maker, from ./test's build (made here when it is not).
configure_if_changed "$MOSAICO_ROOT/build" -S "$MOSAICO_ROOT" -B "$MOSAICO_ROOT/build" \
    "${MOSAICO_BUILD_OPTIONS[@]}"
cmake --build build -j "$JOBS" --target mosaico-cli bench_corpus >/dev/null \
    || { echo "The build in build failed." >&2; exit 1; }
cli=$MOSAICO_ROOT/build/cli/mosaico-cli
modules=$(ensure_driver)
work=$(mktemp -d "${TMPDIR:-/tmp}/mosaico-web.XXXXXX")
server_pid=
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

measure=${MOSAICO_WEB_MEASURE:-0}
scale=small
[ "$measure" = 1 ] && scale=medium
build/bench/bench_corpus --scale "$scale" "$work/corpus" >/dev/null
mapfile -t archives < <(find "$work/corpus/game" -maxdepth 1 -type f | LC_ALL=C sort)

# What the native CLI makes of the same archives, timed.
native=$work/native
timed() {
    local name=$1 start
    shift
    start=$(date +%s%N)
    "$@" >/dev/null
    echo "timing native $name $((($(date +%s%N) - start) / 1000000))"
}
if [ "$measure" = 1 ]; then
    list=$native/full
    timed build "$cli" --quiet --dir "$list" build "${archives[@]}"
else
    "$cli" --quiet --dir "$native/first" build "${archives[@]:0:${#archives[@]}-1}" >/dev/null
    cp -r "$native/first" "$native/all"
    "$cli" --quiet --dir "$native/all" append "${archives[@]: -1}" >/dev/null
    list=$native/all
fi
cp "$work/corpus/user/big.ufo" "$native/big.ufo.in"
if [ "$measure" = 1 ]; then
    # The same on one processor, against the page's single-thread core.
    one=$work/native-one
    timed build-one-thread taskset -c 0 "$cli" --quiet --dir "$one" build "${archives[@]}"
    timed compress-one-thread taskset -c 0 "$cli" --quiet --dir "$one" compress \
        "$native/big.ufo.in" -o "$one/big.msq"
    timed extract-one-thread taskset -c 0 "$cli" --quiet --dir "$one" extract "$one/big.msq" -o \
        "$one/big.ufo"
fi
timed compress "$cli" --quiet --dir "$list" compress "$native/big.ufo.in" -o "$native/big.msq"
timed extract "$cli" --quiet --dir "$list" extract "$native/big.msq" -o "$native/big.ufo"

python3 "$MOSAICO_ROOT/scripts/web/serve.py" "$MOSAICO_ROOT/dist/web" --port 0 --isolated \
    >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    grep -q '^Serving' "$work/server.log" && break
    sleep 0.1
done
address=$(sed -n 's/^Serving .* on //p' "$work/server.log")
[ -n "$address" ] || { cat "$work/server.log" >&2; exit 1; }

screens=$MOSAICO_ROOT/build-web/screenshots
mkdir -p "$screens"
NODE_PATH=$modules MOSAICO_WEB_MEASURE=$measure node "$MOSAICO_ROOT/tests/web/page_test.js" \
    "$address" "$work/corpus" "$native" "$screens"
echo "Bundle: $(du -cb dist/web/mosaico-core.{js,wasm} | tail -n1 | cut -f1) bytes on one thread" \
    "($(cat dist/web/mosaico-core.{js,wasm} | gzip -9 | wc -c) gzipped)," \
    "$(du -cb dist/web/threads/* | tail -n1 | cut -f1) bytes threaded."
echo "The web page passed."
