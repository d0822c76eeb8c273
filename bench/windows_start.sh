#!/usr/bin/env bash
# The Windows program's start under Wine as a player meets it: an install one update behind the
# demo store, LorvOnline.exe started in its folder, until its window shows, its first frame is
# drawn and its update has ended; and the most memory its process held. Medians of 10 starts.
# Wine's heap checking is off (it slows every allocation); its server is kept up between starts,
# so Wine's own start is not counted.
# Usage: windows_start.sh [--runs N] [--exe LorvOnline.exe] BUILD_DIR
#   (needs BUILD_DIR/windows/LorvOnline.exe: make windows; the store's tools: make build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/windows_player.sh
. "$root/bench/windows_player.sh"

runs=10
exe=
build_dir=build
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift ;;
    --exe) exe=$(realpath "$2"); shift ;;
    -*) echo "windows_start: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1 ;;
    esac
    shift
done
build_dir=$(realpath "$build_dir")
windows=$build_dir/windows
exe=${exe:-$windows/LorvOnline.exe}
if [ ! -f "$exe" ] || [ ! -f "$windows/bin/close_window.exe" ]; then
    echo "windows_start: no $exe (make windows builds it); skipped"
    exit 0
fi
export LORV_WINE_HEAP_CHECK=0
work=$windows/start-bench
rm -rf "$work/runs" "$work/figures"
mkdir -p "$work/runs"
trap 'lane_stop; player_store_stop "$work/store"' EXIT
player_store_start "$work/store" "$build_dir" "$windows/bin/lorv_demo_client.exe"
lane_start "$work/lane"

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }

# The Play button's fill (Theme::BG_BUTTON, #484848) at its left end: in the first frame the
# window draws, and nowhere in the black of a window not drawn yet.
first_frame_drawn() {
    local pixel
    pixel=$(import -window root -crop "1x1+$(($1 + 60))+$(($2 - 62))" txt:- 2>/dev/null |
        grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1)
    [ "${pixel^^}" = "#484848" ]
}

# One start: "window frame update peak_kib" on standard output.
measure() {
    # X, Y, WIDTH and HEIGHT come from xdotool's geometry.
    # shellcheck disable=SC2034
    local dir=$1 window='' frame='' update='' peak='' id='' X Y WIDTH HEIGHT process deadline
    player_install "$dir/install" "$exe" >"$dir/install.log" 2>&1
    player_start "$dir/install" "$dir/out"
    deadline=$((SECONDS + 120))
    while [ -z "$frame" ] && [ $SECONDS -lt $deadline ] && kill -0 "$player_pid" 2>/dev/null; do
        if [ -z "$id" ]; then
            id=$(DISPLAY=$lane_display xdotool search --onlyvisible --name "^$PLAYER_TITLE\$" 2>/dev/null |
                head -n 1 || true)
            if [ -n "$id" ]; then
                window=$(seconds_since "$player_started")
                eval "$(DISPLAY=$lane_display xdotool getwindowgeometry --shell "$id")"
            fi
        fi
        if [ -n "$id" ] && DISPLAY=$lane_display first_frame_drawn "$X" "$((Y + HEIGHT))"; then
            frame=$(seconds_since "$player_started")
        fi
        [ -n "$frame" ] || sleep 0.01
    done
    if player_wait_update "$dir/install" 240; then update=$(seconds_since "$player_started"); fi
    if process=$(player_wine_process); then
        peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$process/status" 2>/dev/null || true)
    fi
    player_close "$windows/bin/close_window.exe" || true
    # The figures stand; a start that crashed or would not end is said (windows_soak.sh counts them).
    player_wait_end 30 2>/dev/null || echo "windows_start: the start in $dir did not end when closed" >&2
    if grep -aq 'Unhandled' "$dir/out.stderr"; then
        echo "windows_start: the start in $dir crashed: $(grep -a -m1 'Unhandled' "$dir/out.stderr")" >&2
    fi
    rm -rf "$dir/install"
    if [ -z "$frame" ] || [ -z "$update" ] || [ -z "$peak" ]; then
        echo "windows_start: start in $dir did not complete (window ${window:-none}, frame ${frame:-none}," \
            "update ${update:-none}, peak ${peak:-none})" >&2
        return 1
    fi
    echo "$window $frame $update $peak"
}

for ((run = 0; run < runs; run++)); do
    dir=$work/runs/$run
    mkdir -p "$dir"
    measure "$dir" >>"$work/figures"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'LorvOnline.exe under Wine, an install one update behind the demo store, medians of %d starts:\n' "$runs"
printf '  window shown:     %6.2f s\n' "$(cut -d' ' -f1 "$work/figures" | median)"
printf '  first frame:      %6.2f s\n' "$(cut -d' ' -f2 "$work/figures" | median)"
printf '  update ended:     %6.2f s\n' "$(cut -d' ' -f3 "$work/figures" | median)"
printf '  peak memory:      %6.0f MiB (VmHWM of its Wine process)\n' "$(cut -d' ' -f4 "$work/figures" | median | awk '{ print $1 / 1024 }')"
