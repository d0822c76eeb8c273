#!/usr/bin/env bash
# The instrumented suites behind `make test-sanitize`:
#   asan  the whole CTest suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan  the whole CTest suite built with ThreadSanitizer
#   fuzz  every libFuzzer target for a short, bounded run from its seed corpus
# Usage: scripts/sanitize.sh [asan] [tsan] [fuzz]   (all three, in that order, by default)
# Environment: JOBS (parallel jobs, default nproc), FUZZ_SECONDS (per target, default 20).
# Any sanitizer report fails the run, also one from a child process whose exit code no
# test looks at: every report goes to a file under <build>/sanitizer-reports, checked at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-20}
supp="$root/tests/sanitizers"
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(asan tsan fuzz)

export CC=clang CXX=clang++
summary=()

elapsed() { echo $(( $(date +%s) - $1 )); }

configure_and_build() {  # dir sanitizer [cmake args...] -- [build targets...]
    local dir=$1 kind=$2
    shift 2
    local args=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORV_SANITIZE="$kind" \
        -DLORV_BUILD_BENCH=OFF "${args[@]}" >/dev/null || return 1
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$jobs"
    fi
}

# Prints every report file and fails when there is one.
check_reports() {  # dir
    local reports=("$1"/sanitizer-reports/*)
    [ -e "${reports[0]}" ] || return 0
    for r in "${reports[@]}"; do
        echo "==== $r"
        cat "$r"
    done
    echo "sanitize: ${#reports[@]} sanitizer report(s) in $1/sanitizer-reports" >&2
    return 1
}

run_suite() {  # dir
    local dir=$1
    rm -rf "$dir/sanitizer-reports"
    mkdir -p "$dir/sanitizer-reports"
    local status=0
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=$?
    check_reports "$dir" || status=1
    return $status
}

# Builds the suite with one sanitizer and runs it with that sanitizer's runtime options.
instrumented_suite() {  # label dir sanitizer NAME=options...
    local label=$1 dir=$2 kind=$3 t0 built
    shift 3
    t0=$(date +%s)
    configure_and_build "$dir" "$kind" || return 1
    built=$(elapsed "$t0")
    t0=$(date +%s)
    local status=0
    # The options hold for this suite only: a subshell exports them.
    (for option in "$@"; do export "$option"; done; run_suite "$dir") || status=$?
    summary+=("$label: build ${built} s, tests $(elapsed "$t0") s, status $status")
    return $status
}

asan() {
    local reports="$root/build-asan/sanitizer-reports"
    instrumented_suite asan+ubsan build-asan address \
        ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan" \
        LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
}

tsan() {
    instrumented_suite tsan build-tsan thread \
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$root/build-tsan/sanitizer-reports/tsan"
}

fuzz() {
    local dir=build-fuzz t0
    t0=$(date +%s)
    configure_and_build "$dir" fuzzer -DLORV_BUILD_TESTS=ON -- lorv_fuzzers || return 1
    local built
    built=$(elapsed "$t0")
    t0=$(date +%s)
    rm -rf "$dir/sanitizer-reports" "$dir/fuzz-artifacts"
    mkdir -p "$dir/sanitizer-reports" "$dir/fuzz-artifacts"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export QT_QPA_PLATFORM=offscreen
    local status=0 target corpus work
    # Absolute paths: the targets work in a scratch folder of their own.
    for corpus in "$root"/tests/fuzz/corpus/*/; do
        target=$(basename "$corpus")
        # New inputs go to a scratch copy: the committed seeds stay as they are.
        work="$root/$dir/fuzz-corpus/$target"
        mkdir -p "$work"
        echo "== fuzz $target (${fuzz_seconds} s)"
        # No single allocation above 512 MiB: the largest honest one is a decoded picture at the
        # news images' pixel limit (160 MB), so anything bigger is input claiming what it lacks.
        if ! "$dir/bin/fuzz_$target" "$work" "$corpus" -max_total_time="$fuzz_seconds" \
            -runs=2000000 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$root/$dir/fuzz-artifacts/$target-" \
            >"$dir/fuzz-$target.log" 2>&1; then
            tail -n 60 "$dir/fuzz-$target.log"
            echo "sanitize: fuzz_$target failed; input saved under $dir/fuzz-artifacts" >&2
            status=1
        else
            grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$dir/fuzz-$target.log" || true
        fi
    done
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS QT_QPA_PLATFORM
    summary+=("fuzz: build ${built} s, runs $(elapsed "$t0") s, status $status")
    return $status
}

overall=0
start=$(date +%s)
for s in "${suites[@]}"; do
    case "$s" in
        asan | tsan | fuzz) "$s" || overall=1 ;;
        *) echo "sanitize: unknown suite '$s' (asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done
echo "== test-sanitize, $(elapsed "$start") s in all"
printf '  %s\n' "${summary[@]}"
exit $overall
