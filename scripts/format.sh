#!/usr/bin/env bash
# clang-format (Debian's, with .clang-format) over every C++ source of the project:
#   scripts/format.sh          formats the files in place
#   scripts/format.sh --check  changes nothing and fails on any file the format would change
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.h.in')
if [ "${1:-}" = "--check" ]; then
    "$clang_format" --dry-run -Werror "${sources[@]}"
    echo "format: ${#sources[@]} files as formatted"
else
    "$clang_format" -i "${sources[@]}"
fi
