#!/usr/bin/env bash
# The store of the Windows program's tests: the demo store (scripts/demo_store.sh) with the
# Windows demo client as its client program, served over http by a private nginx on 127.0.0.1.
#   windows_store.sh start STATE_DIR HOST_BUILD_DIR CLIENT_EXE
#   windows_store.sh stop STATE_DIR
# start writes STATE_DIR/base_url and STATE_DIR/store_public_key (the demo store is signed); the store's files are under STATE_DIR/store, where tests may
# add folders of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
nginx_server=$root/tests/update/nginx_server.sh
cmd=${1:?start or stop}
state=${2:?state folder}

case $cmd in
start)
    host_build=${3:?host build folder}
    client=${4:?client program}
    mkdir -p "$state/store"
    "$nginx_server" stop "$state/nginx"
    "$nginx_server" start "$state/nginx" --http --root "$state/store"
    base_url=http://127.0.0.1:$(cat "$state/nginx/port")
    "$root/scripts/demo_store.sh" "$host_build" "$state/store" "$base_url" "$client"
    "$root/scripts/demo_store_key.sh" "$host_build" >"$state/store_public_key"
    echo "$base_url" >"$state/base_url"
    ;;
stop)
    "$nginx_server" stop "$state/nginx"
    ;;
*)
    echo "usage: $0 start STATE_DIR HOST_BUILD_DIR CLIENT_EXE | stop STATE_DIR" >&2
    exit 2
    ;;
esac
