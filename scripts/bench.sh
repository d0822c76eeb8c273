#!/usr/bin/env bash
# Runs the benchmarks; each prints its own figures and ratios.
#   BENCH_CPUS=0,1  runs them on those processors alone (taskset), as on a smaller machine
#   BENCH_ROUNDS=7  interleaved rounds per target (bench_update: the median of their ratios)
#   BENCH_RUNS=2    the targets run twice on the same trees, with the verdicts that differ
set -euo pipefail
if [ -n "${BENCH_CPUS:-}" ]; then
    BENCH_CPUS= exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi
echo "bench: $(nproc) of the machine's $(nproc --all) processors"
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
# The start to the first drawn window beside an empty Qt window, on Linux and under Wine.
echo "== start"
"$(dirname "$0")/../bench/start.sh" "$build_dir"
