#!/usr/bin/env bash
# The headless half of the demo, run on an X display (Xvfb) by demo.sh: starts the launcher in
# the install folder, waits until its update run has ended, saves a screenshot, presses Play
# (JOGAR) with xdotool and shows the demo client's verdict on the launch handshake.
#   demo_headless.sh INSTALL_DIR DEMO_DIR
# Exit code 0 when the update finished and the client accepted its start.
set -euo pipefail
install=$1
demo_dir=$2
timeout=${DEMO_TIMEOUT:-180}
shot=$demo_dir/screenshot.png
shot_play=$demo_dir/screenshot-play.png
shot_download=$demo_dir/screenshot-download.png
client_out=$demo_dir/client-output.txt
log=$install/LorvOnline.log

say() { echo "demo: $*"; }
cd "$install"
rm -f "$shot" "$shot_play" "$shot_download" "$client_out"
# The client inherits the launcher's standard output: its verdict lands in client_out.
./LorvOnline >"$client_out" 2>"$demo_dir/launcher-stderr.txt" &
launcher=$!
client=
finish() {
    if [ -n "$client" ]; then kill -TERM "$client" 2>/dev/null || true; fi
    kill -TERM "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
}
trap finish EXIT

SECONDS=0  # bash counts the seconds since this point, for the time-outs

window=
until window=$(xdotool search --name '^LorvOnline - ' 2>/dev/null | head -n 1) && [ -n "$window" ]; do
    kill -0 "$launcher" 2>/dev/null || { say "the launcher ended early; see $log"; exit 1; }
    [ "$SECONDS" -lt 30 ] || { say "no launcher window after 30 s"; exit 1; }
    sleep 0.1
done

# The update run logs how many files are outdated, then one line per file downloaded ("OK:")
# or failed ("Falha em"); a run that fails as a whole logs "Erro de rede" or "Erro fatal".
announced=
while :; do
    if grep -Eq '\[ERROR\] Erro (de rede|fatal)' "$log"; then
        say "the update run failed:"
        grep -E '\[(ERROR|WARNING)\]' "$log" | head -n 5
        exit 1
    fi
    outdated=$(sed -n 's/.*\[INFO\] Integridade: \([0-9]*\) de \([0-9]*\) desatualizado(s).*/\1 \2/p' "$log" | tail -n 1)
    if [ -n "$outdated" ]; then
        read -r count total <<<"$outdated"
        if [ -z "$announced" ]; then
            say "integrity check: $count of $total files outdated; downloading"
            announced=1
        fi
        ok=$(grep -c '\[INFO\] OK: ' "$log" || true)
        failed=$(grep -c '\[ERROR\] Falha em ' "$log" || true)
        if [ "$ok" -ge 1 ] && [ $((ok + failed)) -lt "$count" ] && [ ! -f "$shot_download" ]; then
            sleep 0.5
            import -window "$window" "$shot_download"
            say "screenshot during the download saved to $shot_download"
        fi
        if [ $((ok + failed)) -ge "$count" ]; then
            say "update finished after ${SECONDS}s: $ok downloaded, $failed failed"
            [ "$failed" -eq 0 ] || exit 1
            # Downloaded like any file; its manifest entry marks it a program, so it can run.
            say "client program from the store: $(stat -c '%A' runtime/LorvDemo.exe) runtime/LorvDemo.exe"
            break
        fi
    fi
    [ "$SECONDS" -lt "$timeout" ] || { say "the update did not finish within ${timeout}s; see $log"; exit 1; }
    sleep 0.2
done

# Let the ring ease to full, the news images arrive and the glow start.
sleep 2.5
import -window "$window" "$shot"
say "screenshot saved to $shot"

# Play (JOGAR) is 180 x 42 pixels at the foot of the left column; this is its centre in the
# window's default 780 x 500 layout.
eval "$(xdotool getwindowgeometry --shell "$window")"
say "pressing JOGAR"
xdotool mousemove --sync $((X + 140)) $((Y + 437)) click 1

pressed=$SECONDS
until grep -q '^Handshake' "$client_out" 2>/dev/null; do
    [ $((SECONDS - pressed)) -lt 20 ] || { say "no answer from the demo client after 20 s; see $log"; exit 1; }
    sleep 0.1
done
client=$(sed -n 's/^LorvOnline demo client (pid \([0-9]*\)).*/\1/p' "$client_out" | head -n 1)
say "the demo client says:"
sed 's/^/    /' "$client_out"

# The client window under the launcher for the second screenshot.
client_window=
for _ in $(seq 50); do
    client_window=$(xdotool search --name '^LorvOnline demo client$' 2>/dev/null | head -n 1) && [ -n "$client_window" ] && break
    sleep 0.1
done
crop="${WIDTH}x${HEIGHT}+$X+$Y"
if [ -n "$client_window" ]; then
    xdotool windowmove --sync "$client_window" $((X + 120)) $((Y + HEIGHT + 10)) 2>/dev/null || true
    launcher_width=$WIDTH launcher_x=$X launcher_y=$Y
    eval "$(xdotool getwindowgeometry --shell "$client_window")"
    crop="$(((X + WIDTH > launcher_x + launcher_width ? X + WIDTH : launcher_x + launcher_width) - launcher_x))x$((Y + HEIGHT - launcher_y))+$launcher_x+$launcher_y"
fi
sleep 1
import -window root -crop "$crop" +repage "$shot_play"
say "screenshot after JOGAR saved to $shot_play"
say "log at $log"
grep -q '^Handshake accepted' "$client_out" || { say "the demo client refused its start"; exit 1; }
