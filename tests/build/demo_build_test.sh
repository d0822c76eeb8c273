#!/usr/bin/env bash
# `make demo` in a new build folder, as a new user runs it, with only the commands of the
# packages `bootstrap.sh demo` installs on PATH: it builds the launcher, lorv-manifest and the
# demo client and no other program, the demo runs, and the build used nothing from a package
# the demo's list leaves out. Then `make test` and `make bench` in the same folder turn on the
# suite and the benchmarks.
#   demo_build_test.sh [SCRATCH_DIR]   (JOBS: compile jobs, default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
packages=$root/tests/build/packages.sh
work=${1:-}
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-demo-build-XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/build" "$work/path"
build=$work/build
fail() { echo "demo_build_test: $*" >&2; exit 1; }

# A test installs nothing: what the demo needs is there, or this says what is not.
"$root/scripts/bootstrap.sh" --check demo >/dev/null
"$packages" commands "$work/path" demo

# -O0: the same programs, in about three quarters of the CPU time of -O2 (no test needs them fast).
SECONDS=0
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/path" DEMO_RATE=0 \
    CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O0" \
    make -C "$root" --no-print-directory demo BUILD_DIR="$build" JOBS="${JOBS:-2}" >"$work/demo.log" 2>&1 ||
    { tail -n 30 "$work/demo.log" >&2; fail "make demo failed with the demo's commands alone (log above)"; }
echo "demo_build_test: make demo took ${SECONDS}s"
grep -q '^Handshake accepted' "$build/demo/client-output.txt" || fail "the demo client did not accept its start"

# Every program in the folder, but the demo's install (copies of the launcher and the client)
# and CMake's compiler checks.
programs=$(cd "$build" && find . -path ./demo -prune -o -path '*/CMakeFiles' -prune -o -type f -executable -print | sort)
expected=$(printf './bin/%s\n' LorvOnline lorv-manifest lorv_demo_client | sort)
if [ "$programs" != "$expected" ]; then
    echo "built: $programs" | tr '\n' ' ' >&2
    echo >&2
    fail "make demo built other programs than the launcher, lorv-manifest and the demo client"
fi
[ ! -e "$build/windows-tests" ] || fail "make demo started the Windows tests' build"

"$packages" covers "$build" demo lint bench

# make test, then make bench, in the same folder: each turns on its part and keeps the other.
"$root/scripts/configure.sh" "$build" tests >/dev/null
targets=$(ninja -C "$build" -t targets all)
grep -q '^bin/app_e2e_tests:' <<<"$targets" || fail "after configure for make test, the suite is not in the build"
grep -q '^lorv_windows:' <<<"$targets" || fail "after configure for make test, the Windows tests are not in the build"
"$root/scripts/configure.sh" "$build" bench >/dev/null
targets=$(ninja -C "$build" -t targets all)
grep -q '^bin/bench_json:' <<<"$targets" || fail "after configure for make bench, the benchmarks are not in the build"
grep -q '^bin/app_e2e_tests:' <<<"$targets" || fail "configure for make bench turned the suite off"
echo "demo_build_test: the demo's three programs alone; the suite and the benchmarks once asked for"
