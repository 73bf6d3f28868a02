#!/usr/bin/env bash
# Fails where the program's code turns a path into text with .string(): on Windows that is
# the ANSI code page, which loses every character outside it. Paths cross the seams as
# std::filesystem::path and become text only through platform::PathToUtf8 (or, in the
# window, UTF-16 QStrings), whose implementations (common/platform_*.cpp) are the one place
# allowed. Tests may do as they like. Run by ./test.
set -euo pipefail
cd "$(dirname "$0")/.."

core=(common tiles gamedata hpi crclist packing datafolder cli app web)
found=$(git ls-files -z --cached --others --exclude-standard -- \
    "${core[@]/%//*.cpp}" "${core[@]/%//*.hpp}" |
    grep -zv '^common/platform_[a-z]*\.cpp$' |
    xargs -0 -r grep -nE '\.string\(\)' || true)
if [ -n "$found" ]; then
    echo "$found" >&2
    echo "A path becomes text above through .string(); use platform::PathToUtf8." >&2
    exit 1
fi
