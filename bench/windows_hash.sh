#!/usr/bin/env bash
# The MD5 speed of the Windows program under Wine beside the Linux build, on the same files:
# lorv-manifest hashes a folder with the launcher's own MD5 code on 6 threads, as the integrity
# checker does. Wine's start is timed on an empty folder and taken off.
# Usage: windows_hash.sh BUILD_DIR   (needs BUILD_DIR/windows/lorv-manifest.exe: make windows)
set -euo pipefail
build_dir=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$build_dir/windows/lorv-manifest.exe
if [ ! -f "$exe" ]; then
    echo "windows_hash: no $exe (make windows builds it); skipped"
    exit 0
fi
tree=${TMPDIR:-/tmp}/lorv-bench-hash
files=48
size_mib=32
if [ "$(find "$tree" -type f 2>/dev/null | wc -l)" -ne "$files" ]; then
    rm -rf "$tree"
    mkdir -p "$tree/data"
    for i in $(seq 1 $files); do head -c $((size_mib << 20)) /dev/urandom >"$tree/data/f$i.bin"; done
fi
empty=$(mktemp -d)
prefix=$build_dir/windows/wineprefix
trap 'rm -rf "$empty"; "$root/scripts/wine.sh" stop "$prefix"' EXIT
"$root/scripts/wine.sh" start "$prefix"
cat "$tree"/data/* >/dev/null  # into the page cache

# Median wall time of five runs, in seconds.
median() {
    local times=() t
    for _ in 1 2 3 4 5; do
        # Bash's own timer: /usr/bin/time is not installed everywhere.
        t=$({ TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1)
        times+=("$t")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}
mib=$((files * size_mib))
linux=$(median "$build_dir/bin/lorv-manifest" -q -j 6 --url http://x/ "$tree")
wine_start=$(median "$root/scripts/wine.sh" run "$prefix" "$exe" -q -j 6 --url http://x/ "$empty")
wine=$(median "$root/scripts/wine.sh" run "$prefix" "$exe" -q -j 6 --url http://x/ "$tree")
md5sum_single=$(median sh -c "cat '$tree'/data/* | md5sum")
awk -v mib="$mib" -v l="$linux" -v w="$wine" -v s="$wine_start" -v m="$md5sum_single" 'BEGIN {
    printf "MD5 of %d MiB in %d files, 6 threads, medians of 5 runs:\n", mib, 48
    printf "  Linux lorv-manifest:          %6.2f s  %7.0f MiB/s\n", l, mib / l
    printf "  Windows lorv-manifest.exe:    %6.2f s  %7.0f MiB/s  (Wine start %.2f s taken off)\n", w - s, mib / (w - s), s
    printf "  md5sum, one stream:           %6.2f s  %7.0f MiB/s\n", m, mib / m
    printf "  Windows / Linux time:         %6.2f\n", (w - s) / l
}'
