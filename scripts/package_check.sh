#!/usr/bin/env bash
# ./test package: makes the Linux package as ./run package does and checks it as a
# distribution would: lintian (no error, no warning), desktop-file-validate on the desktop
# entries, appstreamcli on the metainfo, a user-prefix install that gives .msq files their
# type, and the association's test with the real openers (xdg-open, gio) installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
cd "$root"
ensure_packages "${MOSAICO_PACKAGES[@]}" dpkg-dev file lintian desktop-file-utils appstream \
    shared-mime-info xdg-utils libfile-mimeinfo-perl libglib2.0-bin
export QT_QPA_PLATFORM=offscreen

echo "== Build and package =="
configure_and_build build "${MOSAICO_BUILD_OPTIONS[@]}"
deb=$(build_deb)

echo "== lintian $deb =="
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

echo "== desktop-file-validate =="
desktop-file-validate "$work/root/usr/share/applications/mosaico.desktop"

echo "== appstreamcli validate =="
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml

echo "== A user-prefix install =="
prefix=$work/home/.local
cmake --install build --prefix "$prefix" >/dev/null
[ -f "$prefix/share/mime/application/x-mosaico-msq.xml" ] \
    || { echo "The prefix's MIME database was not updated" >&2; exit 1; }
[ -f "$prefix/share/applications/mimeinfo.cache" ] \
    || { echo "The prefix's desktop database was not updated" >&2; exit 1; }
touch "$work/map.msq"
type=$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS=/usr/share mimetype --brief "$work/map.msq")
[ "$type" = application/x-mosaico-msq ] || { echo "A .msq is $type" >&2; exit 1; }

echo "== The association with the real openers =="
ctest --test-dir build --output-on-failure -R '^association_test$'
echo "The package checks passed."
