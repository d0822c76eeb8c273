#!/usr/bin/env bash
# `make windows`: the players' program for Windows in BUILD_DIR/windows: LorvOnline.exe (Qt,
# libcurl and libcrypto linked statically), lorv-manifest.exe, the installer and the zip, and the
# programs of `make test-windows`. The libraries come from scripts/windows_deps.sh, which builds
# them once per machine into its cache (about 40 minutes on two cores).
# Usage: windows_build.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-build}")
out=$build_dir/windows
jobs=${JOBS:-$(nproc)}

prefixes=$(JOBS=$jobs "$root/scripts/windows_deps.sh")
IFS=';' read -r qt curl openssl <<<"$prefixes"

# -O2 as the Linux build: GCC 12's -O3 raises false -Wrestrict alarms inside std::string.
# A build made against other libraries starts over: CMake keeps its toolchain for good.
stamp=$out/.libraries
if [ -f "$out/CMakeCache.txt" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$prefixes" ]; then
    rm -rf "$out"
fi
if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$root" -B "$out" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DLORV_WINDOWS_DEPS="$curl;$openssl" \
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DLORV_BUILD_BENCH=OFF \
        -DLORV_HOST_BUILD_DIR="$build_dir" >/dev/null
    echo "$prefixes" >"$stamp"
fi
cmake --build "$out" -j "$jobs"
echo "windows: $(cd "$out" && ls LorvOnline.exe lorv-manifest.exe LorvOnline-*-setup.exe LorvOnline-*-windows.zip | tr '\n' ' ')in $out"
