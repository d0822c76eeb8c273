# shellcheck shell=bash
# A player's start of the Windows program under Wine, for the Windows benchmarks (sourced by
# windows_soak.sh and start.sh): the demo store served by a private nginx, an install one
# update behind it, LorvOnline.exe in its window on a private Xvfb, closed as a player closes it.
#
# A lane is one X display and one Wine prefix (with its own wineserver) in a folder of its own;
# lanes side by side share only the store, and every start has its own install folder and lock
# file, so neither lanes nor starts meet. The prefix is kept between starts, as on a player's
# machine; a start that crashed or hung gets the lane's server restarted after it.

player_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
player_wine_sh=$player_root/scripts/wine.sh
PLAYER_TITLE="LorvOnline - LorvOnline"

# A path of this machine as Wine's programs see it: drive Z: is the root.
player_windows_path() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

# player_store_start STATE HOST_BUILD CLIENT_EXE: makes and serves the demo store in STATE, with
# CLIENT_EXE as its client program; sets player_store, player_base_url and player_key.
player_store_start() {
    mkdir -p "$1"
    if ! "$player_root/tests/windows/program/windows_store.sh" start "$1" "$2" "$3" >"$1/start.log" 2>&1; then
        cat "$1/start.log" >&2
        return 1
    fi
    player_store=$1/store
    player_base_url=$(cat "$1/base_url")
    player_key=$(cat "$1/store_public_key")
    # The same files in a manifest of the older kind: unsigned, without sizes, so the launcher
    # probes every size before its downloads.
    sed -E 's/^( *\["[^"]*", "[0-9a-f]*"), [0-9]+\]/\1]/' "$player_store/updater/index.json" \
        >"$player_store/updater/index.unsized.json"
}

player_store_stop() {
    "$player_root/tests/windows/program/windows_store.sh" stop "$1" >/dev/null 2>&1 || true
}

# Wine's script on this lane's prefix, with its windows on this lane's display.
lane_wine() {
    WINE_GRAPHICS=x11 DISPLAY=$lane_display "$player_wine_sh" "$1" "$lane_prefix" "${@:2}"
}

# A private Xvfb on a display number nobody uses; sets lane_display and lane_xvfb. Two lanes that
# pick the same number find out from the lock file, which names the server that won.
lane_display_start() {
    local n
    for n in $(seq 200 399); do
        if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
        # -noreset: a server that resets when its last client leaves refuses whoever connects then.
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        lane_xvfb=$!
        for _ in $(seq 100); do
            kill -0 "$lane_xvfb" 2>/dev/null || break
            if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$lane_xvfb" ] &&
                DISPLAY=:$n xdpyinfo >/dev/null 2>&1; then
                lane_display=:$n
                return 0
            fi
            sleep 0.05
        done
        kill "$lane_xvfb" 2>/dev/null || true
        wait "$lane_xvfb" 2>/dev/null || true
    done
    echo "windows_player: no free X display" >&2
    return 1
}

# lane_start DIR: the lane's display and its prefix DIR/wineprefix (made once), its server up.
lane_start() {
    lane_dir=$1
    lane_prefix=$lane_dir/wineprefix
    mkdir -p "$lane_dir"
    lane_display_start || return 1
    lane_wine start >>"$lane_dir/wine.log" 2>&1 || {
        cat "$lane_dir/wine.log" >&2
        return 1
    }
    # A crash ends the program with Wine's backtrace in lane_crashes, instead of waiting for a
    # player to dismiss winedbg's dialog. The debugger a GUI program starts has no output of
    # its own (no console), so cmd writes it to the file.
    lane_crashes=$lane_dir/crashes.txt
    if [ ! -f "$lane_prefix/.lorv-crash-report" ]; then
        LORV_WINE_HEAP_CHECK=0 lane_wine run reg add 'HKCU\Software\Wine\WineDbg' \
            /v ShowCrashDialog /t REG_DWORD /d 0 /f >>"$lane_dir/wine.log" 2>&1
        LORV_WINE_HEAP_CHECK=0 lane_wine run reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /d "cmd /c C:\windows\system32\winedbg.exe --auto %ld %ld >>\"$(player_windows_path "$lane_crashes")\" 2>&1" \
            /f >>"$lane_dir/wine.log" 2>&1
        touch "$lane_prefix/.lorv-crash-report"
    fi
}

lane_restart_server() {
    lane_wine stop >/dev/null 2>&1 || true
    lane_wine start >>"$lane_dir/wine.log" 2>&1
}

lane_stop() {
    if [ -n "${lane_prefix:-}" ]; then lane_wine stop >/dev/null 2>&1 || true; fi
    if [ -n "${lane_xvfb:-}" ]; then
        kill "$lane_xvfb" 2>/dev/null || true
        wait "$lane_xvfb" 2>/dev/null || true
    fi
}

# player_install INSTALL EXE [unsized]: the install one update behind the store in INSTALL, with
# EXE and the icon beside it, and its lock file beside the folder (INSTALL.lock). It reads the
# signed manifest, or with "unsized" the unsigned one without sizes.
player_install() {
    local key=$player_key
    [ "${3:-}" != unsized ] || key=
    STORE_PUBLIC_KEY=$key "$player_root/scripts/demo_install.sh" "$player_store" "$1" \
        "$player_base_url" "$(player_windows_path "$1.lock")" "$2" "$(dirname "$2")/lorv.ico"
    [ "${3:-}" != unsized ] || sed -i 's|/updater/index\.json"|/updater/index.unsized.json"|' "$1/updater_config.json"
}

# player_start INSTALL OUT: starts the installed launcher in its folder, as its shortcut does;
# Wine's and the program's output go to OUT.stdout and OUT.stderr. Sets player_pid (scripts/wine.sh)
# and player_started (seconds since the epoch).
player_start() {
    # shellcheck disable=SC2034  # for the caller
    player_started=$(date +%s.%N)
    (cd "$1" && exec env WINE_GRAPHICS=x11 DISPLAY="$lane_display" \
        "$player_wine_sh" run "$lane_prefix" "$1/LorvOnline.exe" >"$2.stdout" 2>"$2.stderr") &
    player_pid=$!
}

# The Unix process that runs LorvOnline.exe (or the Windows program whose name the pattern $1
# matches): wine.sh itself once it has exec'd Wine, else its child.
player_wine_process() {
    local pid program=${1:-'LorvOnline\.exe'}
    for pid in "$player_pid" $(pgrep -P "$player_pid" 2>/dev/null); do
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$program"; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# player_wait_update INSTALL SECONDS: waits until the update run has ended (every outdated file
# installed or failed, or the run failed) and the news were read or given up. Returns 1 when the
# time ran out, 2 when the launcher ended first.
player_wait_update() {
    local log=$1/LorvOnline.log deadline=$((SECONDS + $2)) outdated settled
    while [ $SECONDS -lt "$deadline" ]; do
        kill -0 "$player_pid" 2>/dev/null || return 2
        if [ -f "$log" ] && grep -aqE 'News OK: |News do servidor falhou|Erro ao carregar news' "$log"; then
            if grep -aqE '\[ERROR\] Erro (de rede|fatal)' "$log"; then return 0; fi
            outdated=$(sed -n 's/.*\] Integridade: \([0-9]*\) de .*/\1/p' "$log" | head -n 1)
            if [ -n "$outdated" ]; then
                settled=$(grep -acE '\] (OK: |Falha em )' "$log" || true)
                [ "$settled" -lt "$outdated" ] || return 0
            fi
        fi
        sleep 0.2
    done
    return 1
}

# player_close CLOSE_EXE: posts WM_CLOSE to the launcher's window, as its close button does.
player_close() {
    lane_wine run "$1" "$PLAYER_TITLE" >/dev/null 2>&1
}

# player_wait_end SECONDS: waits for the launcher to end; sets player_status to its exit status
# (scripts/wine.sh's: 70 on a heap fault). Returns 1, having ended every program of the lane's
# prefix, when it did not end in time.
player_wait_end() {
    local deadline=$((SECONDS + $1))
    while kill -0 "$player_pid" 2>/dev/null; do
        if [ $SECONDS -ge "$deadline" ]; then
            lane_restart_server
            wait "$player_pid" 2>/dev/null || true
            player_status=
            return 1
        fi
        sleep 0.1
    done
    local status=0
    wait "$player_pid" || status=$?
    # shellcheck disable=SC2034  # for the caller
    player_status=$status
}
