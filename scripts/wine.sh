#!/usr/bin/env bash
# Runs the Windows build's programs under Wine, in a private prefix of the build folder.
#
#   scripts/wine.sh start <prefix>            make the prefix (once) and start its server
#   scripts/wine.sh run <prefix> <exe> [args] run a Windows program in it
#   scripts/wine.sh stop <prefix>             end the server and every program left in it
#   scripts/wine.sh prepare <prefix>          only make the prefix (once)
#   scripts/wine.sh heap-check <prefix>       fail when a program run in it met a heap fault
#
# `run` turns Wine's heap checking on (LORV_WINE_HEAP_CHECK=0 turns it off, for timings): a heap
# fault Wine lets pass (a free of an invalid pointer, say) may end the process on Windows. Such
# a warning makes the run end with exit code 70 whatever the program's own code (which the report
# names), and is kept in <prefix>.heap-faults until heap-check has reported it.
#
# WINE_GRAPHICS=x11 makes a prefix whose windows go to the X display in DISPLAY (the Windows
# program's tests under Xvfb) instead of the null driver.
#
# The first start makes the prefix with `wineboot --init` (10 to 20 s; later starts reuse it).
# No installer prompts (Mono and Gecko are not wanted), no desktop menu entries, and the null
# graphics driver: windows and message boxes exist without any display. The server and the
# desktop are kept up between start and stop, so each program starts in a fraction of a second.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop|prepare|heap-check <prefix> | run <prefix> <program.exe> [args...]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
command=$1
prefix=$2
shift 2

find_wine() {
    local candidate
    for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64 \
        "$(command -v wine || true)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return
        fi
    done
    echo "wine.sh: Wine is not installed (Debian: wine wine64; scripts/bootstrap.sh installs it)" >&2
    exit 1
}
wine=$(find_wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# The null driver needs no display; an x11 prefix draws on the one in DISPLAY.
[ "${WINE_GRAPHICS:-null}" != null ] || unset DISPLAY WAYLAND_DISPLAY

ready=$prefix/.lorv-ready

make_prefix() {
    local log=$prefix.wineboot.log
    local attempt
    for attempt in 1 2; do
        "$wineserver" -k >/dev/null 2>&1 9>&- || true
        rm -rf "$prefix"
        mkdir -p "$prefix"
        echo "wine.sh: making the Wine prefix $prefix (attempt $attempt)" >&2
        # A server that stays up spares wineboot and reg their own start and the wait for
        # its end; ending it with -k writes the registry to disk.
        if "$wineserver" -p </dev/null >"$log" 2>&1 9>&- &&
            timeout 180 "$wine" wineboot --init </dev/null >>"$log" 2>&1 9>&- &&
            { [ "${WINE_GRAPHICS:-null}" != null ] ||
                timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
                    </dev/null >>"$log" 2>&1 9>&-; } &&
            timeout 60 "$wineserver" -k 9>&- && timeout 60 "$wineserver" -w 9>&-; then
            touch "$ready"
            return 0
        fi
        echo "wine.sh: wineboot failed; its output:" >&2
        cat "$log" >&2 || true
    done
    echo "wine.sh: Wine cannot make a prefix here" >&2
    exit 1
}

case $command in
start)
    # One maker at a time; a prefix is only used once it was made completely. Wine's own
    # processes must not inherit the lock (9>&-): the server outlives this script.
    exec 9>"$prefix.lock"
    flock 9
    [ -f "$ready" ] || make_prefix
    # Detached from the caller's output: CTest waits for every holder of a test's pipes.
    # It fails when a server (of a run that ended without stop) is up already: that one serves.
    "$wineserver" -p </dev/null >/dev/null 2>&1 9>&- || true
    # The prefix's services (started by the first program) come up now, not inside a test.
    timeout 60 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    # So does the desktop, kept up until stop: started by a test's first window instead, it
    # would hold that test's output open, and CTest would wait for it to go.
    setsid "$wine" explorer.exe /desktop </dev/null >/dev/null 2>&1 9>&- &
    ;;
prepare)
    exec 9>"$prefix.lock"
    flock 9
    [ -f "$ready" ] || make_prefix
    ;;
stop)
    "$wineserver" -k >/dev/null 2>&1 || true
    ;;
run)
    [ $# -ge 1 ] || usage
    [ -f "$ready" ] || {
        echo "wine.sh: no Wine prefix at $prefix; run: $0 start $prefix" >&2
        exit 1
    }
    [ "${LORV_WINE_HEAP_CHECK:-1}" != 0 ] || exec "$wine" "$@"
    export WINEDEBUG=-all,warn+heap,err+heap
    said=$(mktemp)
    # The program's standard error reaches the caller when it ends, searched first, and then the
    # report of its heap faults. Into a file, not a pipe: what the program started (the game
    # client) may keep it open long after.
    trap 'cat "$said" >&2; [ ! -f "$said.report" ] || cat "$said.report" >&2; rm -f "$said" "$said.report"' EXIT
    status=0
    "$wine" "$@" 2>"$said" || status=$?
    if grep -a ':heap:' "$said" >"$said.heap"; then
        {
            echo "wine.sh: heap fault in $* (its exit code $status):"
            head -n 20 "$said.heap"
        } | tee -a "$prefix.heap-faults" >"$said.report"
        rm -f "$said.heap"
        exit 70
    fi
    rm -f "$said.heap"
    exit "$status"
    ;;
heap-check)
    if [ -s "$prefix.heap-faults" ]; then
        cat "$prefix.heap-faults" >&2
        mv "$prefix.heap-faults" "$prefix.heap-faults.reported"
        exit 1
    fi
    echo "wine.sh: no heap fault in the programs run in $prefix"
    ;;
*)
    usage
    ;;
esac
