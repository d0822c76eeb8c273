#!/usr/bin/env bash
# Opens the launcher in a scratch install folder. Without a display it runs under Xvfb for
# a few seconds, saves a screenshot and prints where it is.
set -euo pipefail
scripts_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=$(realpath "${1:-build}")
demo_dir="$build_dir/demo"
install_dir="$demo_dir/install"
mkdir -p "$install_dir"
cp "$build_dir/bin/LorvOnline" "$install_dir/"
cd "$install_dir"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "demo: opening the launcher in $install_dir (close the window to end)"
    exec ./LorvOnline
fi

seconds=${DEMO_SECONDS:-8}
shot="$demo_dir/screenshot.png"
echo "demo: no display; running the launcher under Xvfb for ${seconds}s"
"$scripts_dir/with_display.sh" bash -c '
    ./LorvOnline 2>/dev/null &
    pid=$!
    sleep "$1"
    import -window root "$2" 2>/dev/null || xwd -root -silent | convert xwd:- "$2"
    kill -TERM $pid; wait $pid
' _ "$seconds" "$shot"
echo "demo: screenshot saved to $shot"
echo "demo: log at $install_dir/LorvOnline.log"
