#!/usr/bin/env bash
# clang-tidy (Debian's, with the checks in .clang-tidy) over the program's own sources, as the
# build compiles them: scripts/lint.sh [build folder], or `make lint`. Fails on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: $build/compile_commands.json is missing: configure first (cmake -S . -B build -G Ninja)" >&2
    exit 1
fi
# Generated files (Qt's meta-object code of the widgets) must exist before the sources are read.
cmake --build "$build" --target lorv_ui >/dev/null

# clang 14 has no std::source_location for libstdc++ 12; the fuzz build's stand-in serves here.
cd "$root"
# The platform layer's Windows files (*_win32.cpp, win32_*.cpp) are not compiled here.
mapfile -t sources < <(git ls-files 'base/*.cpp' 'platform/*.cpp' 'frame/*.cpp' 'net/*.cpp' 'launch/*.cpp' \
    'news/*.cpp' 'update/*.cpp' 'ui/*.cpp' 'app/*.cpp' 'tools/*.cpp' \
    ':(exclude)platform/*_win32.cpp' ':(exclude)platform/win32_*.cpp')
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 4 \
    clang-tidy -p "$build" --quiet --extra-arg=-include --extra-arg="$root/cmake/clang14_source_location.h"
echo "lint: ${#sources[@]} files, no findings"
