#!/usr/bin/env bash
# Lists every C++ file of the repository that clang-format (with .clang-format) would
# change, and fails when there is one. Run by ./test; `clang-format -i FILE` mends a file.
set -euo pipefail
cd "$(dirname "$0")/.."

offending=()
while IFS= read -r -d '' file; do
    clang-format --style=file "$file" | cmp -s - "$file" || offending+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h')

if [ ${#offending[@]} -gt 0 ]; then
    echo "These files are not formatted as .clang-format says (clang-format -i FILE):" >&2
    printf '  %s\n' "${offending[@]}" >&2
    exit 1
fi
