#!/usr/bin/env bash
# The launcher at work, with nothing to set up: generates a demo game store (client, manifest,
# news with images), serves it with a private nginx on 127.0.0.1, prepares an install folder
# that is one update behind, and opens the launcher there.
#   - with a display: the window opens; close it to end the demo;
#   - without one: it runs under Xvfb, waits for the update, saves a screenshot, presses Play
#     and prints the demo client's verdict on the launch handshake.
# Usage: demo.sh [BUILD_DIR]. DEMO_RATE caps each download (nginx limit_rate, default 20m, so
# the progress can be watched; 0 for none); DEMO_TIMEOUT (seconds, default 180) bounds the
# headless wait.
set -euo pipefail
scripts_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$scripts_dir")
build_dir=$(realpath "${1:-build}")
demo_dir=$build_dir/demo
store=$demo_dir/store
install=$demo_dir/install
nginx_state=$demo_dir/nginx
nginx_server=$source_dir/tests/update/nginx_server.sh

for tool in LorvOnline lorv-manifest lorv_demo_client; do
    [ -x "$build_dir/bin/$tool" ] || { echo "demo: $build_dir/bin/$tool is missing; build first" >&2; exit 1; }
done

# ---- the store, served on a free port of 127.0.0.1 ----
mkdir -p "$store"
"$nginx_server" stop "$nginx_state"  # one left over from an interrupted demo
"$nginx_server" start "$nginx_state" --http --root "$store" --limit-rate "${DEMO_RATE:-20m}"
trap '"$nginx_server" stop "$nginx_state"' EXIT
base_url=http://127.0.0.1:$(cat "$nginx_state/port")
echo "demo: store served at $base_url/ (nginx as $(id -un), state in $nginx_state)"
"$scripts_dir/demo_store.sh" "$build_dir" "$store" "$base_url"

# ---- an install folder one update behind ----
STORE_PUBLIC_KEY=$("$scripts_dir/demo_store_key.sh" "$build_dir") \
    "$scripts_dir/demo_install.sh" "$store" "$install" "$base_url" "$demo_dir/lorvonline.lock" \
    "$build_dir/bin/LorvOnline" "$build_dir/bin/lorv.ico"
echo "demo: install folder $install (updater_config.json points at the store and holds its key)"

cd "$install"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && { [ -n "${WAYLAND_DISPLAY:-}" ] || xdpyinfo >/dev/null 2>&1; }; then
    echo "demo: opening the launcher; press JOGAR when it is ready, close the window to end"
    ./LorvOnline || true
    exit 0
fi

echo "demo: no display; running the launcher under Xvfb"
"$scripts_dir/with_display.sh" "$scripts_dir/demo_headless.sh" "$install" "$demo_dir"
