#!/usr/bin/env bash
# ./run package: the release files in dist/:
#   mosaico-<version>-windows-x64.zip   Mosaico\ with mosaico.exe, mosaico-cli.exe, a short
#                                       read-me and the file "portable" (the data stays in
#                                       the folder the zip is unpacked to)
#   mosaico_<version>_amd64.deb         the Linux package (cpack), with the desktop entry,
#                                       the icons and the MIME type
#   mosaico-<version>-web.zip           the web page: static files for any server
# The version is the one of the top CMakeLists.txt. Builds in build/ and build-windows/
# when needed (the Windows build as ./test windows makes it, without running its tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
cd "$root"
version=$(mosaico_version)
mkdir -p dist

echo "== Linux package =="
ensure_packages "${MOSAICO_PACKAGES[@]}" dpkg-dev file
configure_and_build build "${MOSAICO_BUILD_OPTIONS[@]}"
deb=$(build_deb)
cp "$deb" dist/
ls "dist/$(basename "$deb")"

echo "== Windows zip =="
source "$root/scripts/windows/deps.sh"
prefixes=$(windows_deps_main | sed -n 's/^PREFIX_PATH=//p')
windows_configure "$root/build-windows" "$prefixes"
export MOSAICO_WINEPREFIX=$root/build-windows/wineprefix
cmake --build build-windows -j "$JOBS" --target mosaico mosaico-cli
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder=$stage/Mosaico
mkdir -p "$folder"
x86_64-w64-mingw32-strip -o "$folder/mosaico.exe" build-windows/app/mosaico.exe
x86_64-w64-mingw32-strip -o "$folder/mosaico-cli.exe" build-windows/cli/mosaico-cli.exe
cmake --build build-windows -j "$JOBS" --target mosaico_help_page
cp -r build-windows/app/README.html build-windows/app/screenshots "$folder/"
sed "s/@VERSION@/$version/" scripts/windows/readme.txt | sed 's/$/\r/' >"$folder/README.txt"
printf 'This file makes this folder the data folder of the Mosaico beside it.\r\n' >"$folder/portable"
zip_file=$root/dist/mosaico-$version-windows-x64.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -9 -r "$zip_file" Mosaico)
ls -l "$zip_file"

echo "== Web page zip =="
source "$root/scripts/web/build.sh"
web_build 0
web_zip=$root/dist/mosaico-$version-web.zip
rm -f "$web_zip"
web_stage=$(mktemp -d)
cp -r dist/web "$web_stage/mosaico-$version-web"
(cd "$web_stage" && zip -q -9 -r "$web_zip" "mosaico-$version-web")
rm -rf "$web_stage"
ls -l "$web_zip"
