#!/usr/bin/env bash
# Fails on any #include that runs against the layering of docs/architecture.md: each folder
# may include only itself and the folders below it, and nothing below the front ends (app/,
# cli/) includes Qt. Run by ./test.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the project folders its sources may include (itself included).
declare -A allowed=(
    [common]="common"
    [hpi]="common hpi"
    [gamedata]="common hpi gamedata"
    [tiles]="common tiles"
    [crclist]="common hpi gamedata tiles crclist"
    [packing]="common hpi gamedata tiles packing"
    [datafolder]="common hpi gamedata tiles crclist packing datafolder"
    [cli]="common hpi gamedata tiles crclist packing datafolder cli"
    [app]="common hpi gamedata tiles crclist packing datafolder app"
    [web]="common hpi gamedata tiles crclist packing datafolder web"
)
front_ends=" app "

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r -d '' file; do
        while IFS=: read -r line include; do
            target=${include%%/*}
            if [ -d "$target" ] && [ -n "${allowed[$target]+x}" ] &&
                [[ " ${allowed[$folder]} " != *" $target "* ]]; then
                echo "$file:$line: $folder/ may not include $include" >&2
                status=1
            fi
        done < <(grep -noE '^#include "[^"]+"' "$file" | sed -E 's/:#include "/:/; s/"$//')
        if [[ "$front_ends" != *" $folder "* ]] && grep -nE '^#include <Q' "$file" >/dev/null; then
            echo "$file: $folder/ is below the front ends and may not include Qt" >&2
            status=1
        fi
    done < <(git ls-files -z --cached --others --exclude-standard -- "$folder/*.cpp" \
        "$folder/*.hpp" "$folder/*.h")
done
[ "$status" -eq 0 ] || echo "Includes cross the layering of docs/architecture.md (see above)." >&2
exit "$status"
