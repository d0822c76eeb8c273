#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb started for it.
# Usage: with_display.sh COMMAND [ARGS...]; DISPLAY is set for the command.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill $xvfb_pid 2>/dev/null || true' EXIT
for n in $(seq 90 160); do
    [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] || continue
    # -noreset: a server that resets each time its last client leaves refuses whoever connects
    # in that moment (the launcher, while xdotool polls).
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    # Two demos or tests may pick the same free number at once: the lock file says whose
    # server answers, and the other tries the next number.
    for _ in $(seq 50); do
        if [ "$({ tr -d ' ' <"/tmp/.X$n-lock"; } 2>/dev/null)" = "$xvfb_pid" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
            DISPLAY=":$n" "$@"
            exit
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
done
echo "with_display: no X display number free for Xvfb" >&2
exit 1
