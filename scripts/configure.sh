#!/usr/bin/env bash
# Configures the build folder for what a make target builds. A new folder gets only the parts
# asked for (`make demo` asks for none: no test program, no benchmark); a folder configured
# before keeps its parts and gets the asked ones turned on, so `make test` after `make demo`
# builds the suite in the same folder.
#   configure.sh BUILD_DIR [tests] [bench]    (CMAKE_FLAGS: more arguments for a new folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
tests=OFF bench=OFF
for part in "$@"; do
    case $part in
    tests) tests=ON ;;
    bench) bench=ON ;;
    *) echo "configure: unknown part '$part'" >&2; exit 2 ;;
    esac
done

if [ ! -f "$build/build.ninja" ]; then
    # shellcheck disable=SC2086 # CMAKE_FLAGS holds several arguments
    exec cmake -S "$root" -B "$build" -G Ninja -DLORV_BUILD_TESTS=$tests -DLORV_BUILD_BENCH=$bench ${CMAKE_FLAGS:-}
fi

# An option the folder has off that this target needs on.
turn_on=()
is_on() {
    case $(sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt" | tr '[:lower:]' '[:upper:]') in
    ON | TRUE | YES | Y | 1) return 0 ;;
    *) return 1 ;;
    esac
}
[ $tests = OFF ] || is_on LORV_BUILD_TESTS || turn_on+=(-DLORV_BUILD_TESTS=ON)
[ $bench = OFF ] || is_on LORV_BUILD_BENCH || turn_on+=(-DLORV_BUILD_BENCH=ON)
[ ${#turn_on[@]} -eq 0 ] || exec cmake "${turn_on[@]}" "$build"
