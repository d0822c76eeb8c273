#!/usr/bin/env bash
# Runs the benchmarks; each prints its own figures and ratios.
set -euo pipefail
build_dir=$(realpath "${1:-build}")
shopt -s nullglob
benches=("$build_dir"/bin/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
    echo "bench: no benchmarks built yet"
    exit 0
fi
for b in "${benches[@]}"; do
    echo "== $(basename "$b")"
    "$b"
done
# The Windows program's hashing under Wine beside the Linux build's, when `make windows` has run.
echo "== windows_hash"
"$(dirname "$0")/../bench/windows_hash.sh" "$build_dir"
