#!/usr/bin/env bash
# Starts the Windows program many times as players start it, under Wine with its heap checking,
# and counts what went wrong: heap faults, crashes, files that failed. Each start is an install
# one update behind the demo store (hash, probe and download workers all start and end), waited
# for until the update has ended and the news are in, left open a random few seconds (some
# starts until 30 to 50 s after they began), then closed by WM_CLOSE as its close button does.
#
# Usage: windows_soak.sh [--runs N] [--lanes L] [--exe LorvOnline.exe] [--out DIR] [--summary] [BUILD_DIR]
#   BUILD_DIR    the Linux build (the store's tools) with the Windows one in BUILD_DIR/windows
#                (the helper programs; the launcher unless --exe names another); default build
#   --runs N     starts in all (default 150)
#   --lanes L    starts side by side, each lane with its own X display and Wine prefix (default 2)
#   --exe PATH   the launcher to start (default BUILD_DIR/windows/LorvOnline.exe); lorv.ico beside it
#   --out DIR    the prefixes, every start's output and runs.tsv (default BUILD_DIR/windows/soak);
#                two soaks at once need two folders
#   --summary    only prints the summary of the starts in --out again
#   SOAK_HEAP_CHECK=0  starts without Wine's heap checking (as on a player's Wine)
# A start counts as crashed on a crash line from Wine (an unhandled exception and its backtrace),
# an exit code other than 0, a log without "Encerrado.", a lock file left behind, a launcher that
# ended before it was closed or did not end within 30 s of it. It ends with exit code 1 when any
# start met a heap fault, a crash or a failed file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/windows_player.sh
. "$root/bench/windows_player.sh"

runs=150
lanes=2
summary_only=
exe=
out=
build_dir=build
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift ;;
    --lanes) lanes=$2; shift ;;
    --exe) exe=$(realpath "$2"); shift ;;
    --out) out=$2; shift ;;
    --summary) summary_only=1 ;;
    -*) echo "windows_soak: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1 ;;
    esac
    shift
done
build_dir=$(realpath "$build_dir")
windows=$build_dir/windows
exe=${exe:-$windows/LorvOnline.exe}
out=$(mkdir -p "${out:-$windows/soak}" && realpath "${out:-$windows/soak}")
# The counts, then each kind of finding: heap warnings, failed files and failed updates as their
# distinct lines (thread ids left out) with how often they came; crashes start by start.
summary() {
    awk -F'\t' '
        { n++; heap += $4; if ($4 > 0) heap_runs++; if ($6 > 0) crash_runs++
          if ($7 > 0) failed_runs++; failed += $7; if ($9 > 0) update_runs++ }
        END {
            printf "windows_soak: %d starts\n", n
            printf "  heap warnings:  %d in %d start(s)\n", heap, heap_runs
            printf "  crashes:        %d start(s)\n", crash_runs
            printf "  failed files:   %d in %d start(s)\n", failed, failed_runs
            printf "  failed updates: %d start(s)\n", update_runs
        }' "$out/runs.tsv"
    local kind f
    for kind in heap failed update; do
        grep -h "^$kind: " "$out"/runs/*/findings 2>/dev/null | sed -E "s/^$kind: ([0-9a-f]{4}:)?//" |
            sort | uniq -c | sort -rn | head -n 5 | sed "s/^/    $kind: /" || true
    done
    for f in "$out"/runs/*/findings; do
        grep -q '^crash: ' "$f" || continue
        grep '^crash: ' "$f" | head -n 4 | sed "s|^crash: |    crash in $(basename "$(dirname "$f")"): |"
    done | head -n 24 || true
}

if [ -n "$summary_only" ]; then
    summary
    exit 0
fi
close_exe=$windows/bin/close_window.exe
for needed in "$exe" "$close_exe" "$windows/bin/lorv_demo_client.exe" "$build_dir/bin/lorv-manifest"; do
    [ -f "$needed" ] || {
        echo "windows_soak: no $needed (make build windows makes it)" >&2
        exit 1
    }
done
[ "${SOAK_HEAP_CHECK:-1}" != 0 ] || export LORV_WINE_HEAP_CHECK=0

rm -rf "$out/runs" "$out/runs.tsv"
mkdir -p "$out/runs"
trap 'player_store_stop "$out/store"; kill $(jobs -p) 2>/dev/null || true; wait' EXIT
player_store_start "$out/store" "$build_dir" "$windows/bin/lorv_demo_client.exe"
echo "windows_soak: $runs starts of $exe on $lanes lane(s); output in $out"

# What one start left behind: one line of runs.tsv, its findings in RUN/findings.
record() {
    local run=$1 dir=$2 ended=$3 status=$4 hold=$5 update=$6 install=$2/install
    local log=$dir/LorvOnline.log said=$dir/out.stderr code heap crash_lines crashes failed updates
    local findings=$dir/findings
    cp "$install/LorvOnline.log" "$log" 2>/dev/null || : >"$log"
    : >"$findings"
    # The program's own output comes before wine.sh's report, which names its exit code.
    sed '/^wine.sh: heap fault in /,$d' "$said" >"$said.program"
    code=$status
    if [ "$status" = 70 ]; then
        code=$(sed -n 's/^wine.sh: heap fault in .*(its exit code \([0-9]*\)):$/\1/p' "$said" | head -n 1)
    fi
    heap=$(grep -ac ':heap:' "$said.program" || true)
    grep -a ':heap:' "$said.program" | sed "s/^/heap: /" >>"$findings" || true
    # Wine's debugger writes the backtrace of a crash to the lane's file.
    if [ -s "$lane_crashes" ]; then mv "$lane_crashes" "$dir/winedbg.txt"; fi
    cat "$dir/out.stdout" "$said.program" "$dir/winedbg.txt" 2>/dev/null |
        grep -aE 'Unhandled (exception|page fault)|err:seh|^=>|^ +[0-9]+ 0x[0-9a-f]+ in |terminate called|abnormal program termination' |
        head -n 40 | sed "s/^/crash: /" >>"$findings" || true
    crash_lines=$(grep -c '^crash: ' "$findings" || true)
    [ "$ended" = closed ] || echo "crash: the launcher $ended" >>"$findings"
    [ -z "$code" ] || [ "$code" = 0 ] || echo "crash: exit code $code" >>"$findings"
    grep -aq 'Encerrado\.' "$log" || echo "crash: no \"Encerrado.\" in the log" >>"$findings"
    [ ! -e "$install.lock" ] || echo "crash: the lock file was left behind" >>"$findings"
    failed=$(grep -acE 'Falha em |bad argument' "$log" || true)
    grep -aE 'Falha em |bad argument' "$log" | sed "s/^/failed: /" >>"$findings" || true
    grep -aE '\[ERROR\] Erro' "$log" | sed "s/^/update: /" >>"$findings" || true
    [ -z "$update" ] || echo "update: $update" >>"$findings"
    crashes=$(grep -c '^crash: ' "$findings" || true)
    updates=$(grep -c '^update: ' "$findings" || true)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$ended" "${code:--}" "$heap" "$crash_lines" \
        "$crashes" "$failed" "$hold" "$updates" >>"$out/runs.tsv"
    rm -rf "$install" "$said.program"
}

# One lane: the starts RUN with RUN % lanes == LANE.
soak_lane() {
    local lane=$1 run dir started_s hold wait_rc ended update manifest
    lane_start "$out/lane-$lane" || exit 1
    trap lane_stop EXIT
    for ((run = lane; run < runs; run += lanes)); do
        dir=$out/runs/$(printf '%04d' "$run")
        mkdir -p "$dir"
        # Every other start reads the unsigned manifest without sizes: its probe workers run too.
        manifest=signed
        ((run % 2 == 0)) || manifest=unsized
        player_install "$dir/install" "$exe" "$manifest" >"$dir/install.log" 2>&1
        started_s=$SECONDS
        player_start "$dir/install" "$dir/out"
        wait_rc=0
        player_wait_update "$dir/install" 240 || wait_rc=$?
        # Most players close the window soon after the update; some leave it open a while (the
        # crash once seen came 30 s after the start).
        if ((RANDOM % 100 < 35)); then
            hold=$((30 + RANDOM % 21 - (SECONDS - started_s)))
            ((hold > 0)) || hold=1
        else
            hold=$((1 + RANDOM % 8))
        fi
        ended=closed
        update=
        if [ "$wait_rc" = 2 ]; then
            ended="ended before it was closed"
            update="the launcher ended before the update did"
            hold=0
        else
            [ "$wait_rc" = 0 ] || update="not finished within 240 s"
            sleep "$hold"
            kill -0 "$player_pid" 2>/dev/null || ended="ended before it was closed"
            player_close "$close_exe" || true
        fi
        if player_wait_end 30; then
            record "$run" "$dir" "$ended" "$player_status" "$hold" "$update"
        else
            record "$run" "$dir" "did not end within 30 s of its close" "" "$hold" "$update"
        fi
        # A crash may leave Wine's debugger or a hung thread behind: the next start gets a clean server.
        if grep -q '^crash: ' "$dir/findings"; then lane_restart_server; fi
        echo "windows_soak: start $((run + 1)) of $runs: $(tail -n 1 "$out/runs.tsv" | cut -f 2-)"
    done
}

for ((lane = 0; lane < lanes; lane++)); do
    soak_lane "$lane" &
done
lane_failed=0
for job in $(jobs -p); do wait "$job" || lane_failed=1; done

summary
[ "$lane_failed" = 0 ] || {
    echo "windows_soak: a lane could not start" >&2
    exit 1
}
! grep -hq '^\(heap\|crash\|failed\|update\): ' "$out"/runs/*/findings 2>/dev/null
