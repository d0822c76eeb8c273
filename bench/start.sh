#!/usr/bin/env bash
# The launcher's start as a player meets it, beside the toolkit's own (an empty Qt window of the
# same size): from spawn to the window shown and to its first drawn frame, and for the launcher
# until its update has ended, with the most memory its process held. The Linux build always; the
# Windows program under Wine beside it when `make windows` has run, against the same store on
# the same display. Each start is an install one update behind the demo store.
# Medians of --runs starts (31 on Linux, 10 under Wine), alternating the launcher and the empty
# window. Under Wine, heap checking is off (it slows every allocation) and its server is kept up
# between starts, so Wine's own start is not counted.
# Usage: start.sh [--runs N] [--wine-runs N] [--exe LorvOnline.exe] BUILD_DIR
#   --exe: another Windows build of the launcher, with its lorv.ico beside it
#   (the Linux programs and the store's tools: make build; the Windows ones: make windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/windows_player.sh
. "$root/bench/windows_player.sh"

runs=31
wine_runs=10
exe=
build_dir=build
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift ;;
    --wine-runs) wine_runs=$2; shift ;;
    --exe) exe=$(realpath "$2"); shift ;;
    -*) echo "start: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1 ;;
    esac
    shift
done
build_dir=$(realpath "$build_dir")
bin=$build_dir/bin
windows=$build_dir/windows
exe=${exe:-$windows/LorvOnline.exe}
for tool in LorvOnline lorv.ico first_frame empty_window lorv_demo_client; do
    if [ ! -e "$bin/$tool" ]; then
        echo "start: no $bin/$tool (make build builds it); skipped"
        exit 0
    fi
done
with_wine=
if [ "$wine_runs" -gt 0 ] && [ -f "$exe" ] && [ -f "$windows/bin/close_window.exe" ] && [ -f "$windows/bin/empty_window.exe" ]; then
    with_wine=1
fi
EMPTY_TITLE="Janela vazia"
export LORV_WINE_HEAP_CHECK=0
work=$build_dir/start-bench
rm -rf "$work/runs" "$work/figures"
mkdir -p "$work/runs" "$work/figures"
# The store and the installs are large (some 900 MB): only the figures stay.
trap 'lane_stop; player_store_stop "$work/store"; rm -rf "$work/store" "$work/runs"' EXIT
# One store for both systems; its client program is the Windows one when there is one (the Linux
# launcher only installs it).
client=$bin/lorv_demo_client
[ -z "$with_wine" ] || client=$windows/bin/lorv_demo_client.exe
player_store_start "$work/store" "$build_dir" "$client"
if [ -n "$with_wine" ]; then
    lane_start "$work/lane"
else
    lane_display_start
fi

now_ns() { date +%s%N; }
# The window named $1 drawn (the Play button's fill, #484848, 60 px from its left and 62 from its
# bottom: in the launcher's first frame and everywhere in the empty window): "shown drawn".
watch_first_frame() {
    DISPLAY=$lane_display "$bin/first_frame" "$started" "$2" "$1" 60 62 484848
}
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

# One start of the Linux launcher: "shown drawn update peak_kib".
linux_launcher() {
    local dir=$1 frame update='' peak
    if ! STORE_PUBLIC_KEY=$player_key "$root/scripts/demo_install.sh" "$player_store" "$dir/install" \
        "$player_base_url" "$dir/install.lock" "$bin/LorvOnline" "$bin/lorv.ico" >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        return 1
    fi
    started=$(now_ns)
    (cd "$dir/install" && exec env DISPLAY="$lane_display" ./LorvOnline >"$dir/out.stdout" 2>"$dir/out.stderr") &
    player_pid=$!
    frame=$(watch_first_frame "LorvOnline - LorvOnline" "$player_pid") || true
    if player_wait_update "$dir/install" 240; then
        update=$(awk -v a="$started" -v b="$(now_ns)" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    fi
    peak=$(peak_kib "$player_pid")
    kill -TERM "$player_pid" 2>/dev/null || true
    wait "$player_pid" 2>/dev/null || true
    rm -rf "$dir/install"
    if [ -z "$frame" ] || [ -z "$update" ] || [ -z "$peak" ]; then
        echo "start: the Linux start in $dir did not complete (frame ${frame:-none}, update ${update:-none})" >&2
        return 1
    fi
    echo "$frame $update $peak"
}

# One start of the empty window on Linux: "shown drawn - peak_kib".
linux_empty() {
    local frame peak
    started=$(now_ns)
    DISPLAY=$lane_display "$bin/empty_window" "$EMPTY_TITLE" >/dev/null 2>&1 &
    local pid=$!
    frame=$(watch_first_frame "$EMPTY_TITLE" "$pid") || true
    peak=$(peak_kib "$pid")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$frame" ] || { echo "start: the empty window was not drawn" >&2; return 1; }
    echo "$frame - $peak"
}

# One start of LorvOnline.exe under Wine: "shown drawn update peak_kib".
wine_launcher() {
    local dir=$1 frame update='' peak='' process
    if ! player_install "$dir/install" "$exe" >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        return 1
    fi
    started=$(now_ns)
    player_start "$dir/install" "$dir/out"
    frame=$(watch_first_frame "$PLAYER_TITLE" "$player_pid") || true
    if player_wait_update "$dir/install" 240; then
        update=$(awk -v a="$started" -v b="$(now_ns)" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    fi
    if process=$(player_wine_process 'LorvOnline\.exe'); then peak=$(peak_kib "$process"); fi
    player_close "$windows/bin/close_window.exe" || true
    # The figures stand; a start that crashed or would not end is said (windows_soak.sh counts them).
    player_wait_end 30 2>/dev/null || echo "start: the start in $dir did not end when closed" >&2
    if grep -aq 'Unhandled' "$dir/out.stderr"; then
        echo "start: the start in $dir crashed: $(grep -a -m1 'Unhandled' "$dir/out.stderr")" >&2
    fi
    rm -rf "$dir/install"
    if [ -z "$frame" ] || [ -z "$update" ] || [ -z "$peak" ]; then
        echo "start: the Wine start in $dir did not complete (frame ${frame:-none}, update ${update:-none}," \
            "peak ${peak:-none})" >&2
        return 1
    fi
    echo "$frame $update $peak"
}

# One start of the empty window under Wine: "shown drawn - peak_kib".
wine_empty() {
    local frame peak='' process
    started=$(now_ns)
    (exec env WINE_GRAPHICS=x11 DISPLAY="$lane_display" "$player_wine_sh" run "$lane_prefix" \
        "$windows/bin/empty_window.exe" "$EMPTY_TITLE" >/dev/null 2>&1) &
    player_pid=$!
    frame=$(watch_first_frame "$EMPTY_TITLE" "$player_pid") || true
    if process=$(player_wine_process 'empty_window\.exe'); then peak=$(peak_kib "$process"); fi
    lane_wine run "$windows/bin/close_window.exe" "$EMPTY_TITLE" >/dev/null 2>&1 || true
    player_wait_end 30 2>/dev/null || echo "start: the empty window did not end when closed" >&2
    if [ -z "$frame" ] || [ -z "$peak" ]; then
        echo "start: the empty window was not drawn under Wine" >&2
        return 1
    fi
    echo "$frame - $peak"
}

for ((run = 0; run < runs; run++)); do
    mkdir -p "$work/runs/linux-$run"
    linux_launcher "$work/runs/linux-$run" >>"$work/figures/linux_launcher"
    linux_empty >>"$work/figures/linux_empty"
done
if [ -n "$with_wine" ]; then
    # A first start of each, not counted: Wine maps its own libraries into the page cache.
    mkdir -p "$work/runs/wine-warm"
    wine_launcher "$work/runs/wine-warm" >/dev/null || true
    wine_empty >/dev/null || true
    for ((run = 0; run < wine_runs; run++)); do
        mkdir -p "$work/runs/wine-$run"
        wine_launcher "$work/runs/wine-$run" >>"$work/figures/wine_launcher"
        wine_empty >>"$work/figures/wine_empty"
    done
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { cut -d' ' -f"$2" "$work/figures/$1" | median; }
row() {
    local update="      -"
    [ "$(head -n 1 "$work/figures/$2" | cut -d' ' -f3)" = "-" ] || update=$(printf '%7.2f s' "$(column "$2" 3)")
    printf '  %-28s %7.1f ms %7.1f ms %9s %6.0f MiB\n' "$1" "$(column "$2" 1 | awk '{ print $1 * 1000 }')" \
        "$(column "$2" 2 | awk '{ print $1 * 1000 }')" "$update" "$(column "$2" 4 | awk '{ print $1 / 1024 }')"
}
ratio() { awk -v a="$(column "$1" 2)" -v b="$(column "$2" 2)" 'BEGIN { printf "%.2f", a / b }'; }
printf 'Start from spawn (medians of %d starts on Linux, %s under Wine; %s of the machine'"'"'s %s processors):\n' \
    "$runs" "$([ -n "$with_wine" ] && echo "$wine_runs" || echo "none")" "$(nproc)" "$(nproc --all)"
printf '  %-28s %10s %10s %9s %10s\n' "" "shown" "drawn" "updated" "peak"
row "Linux: LorvOnline" linux_launcher
row "Linux: empty Qt window" linux_empty
if [ -n "$with_wine" ]; then
    row "Wine: LorvOnline.exe" wine_launcher
    row "Wine: empty Qt window" wine_empty
fi
printf '  first drawn window, LorvOnline / empty Qt window: %sx on Linux' "$(ratio linux_launcher linux_empty)"
[ -z "$with_wine" ] || printf ', %sx under Wine' "$(ratio wine_launcher wine_empty)"
printf '\n'
