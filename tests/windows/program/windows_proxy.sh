#!/usr/bin/env bash
# The proxy of the Windows program's tests: a private nginx on 127.0.0.1 that forwards requests
# for store.lorv.invalid, a host no name server knows, to the test store; every other host gets
# 403. So the store is reached through it or not at all.
#   windows_proxy.sh start STATE_DIR STORE_STATE_DIR
#   windows_proxy.sh stop STATE_DIR
# start writes STATE_DIR/port; STATE_DIR/logs/access.log has one line per request:
# "{host} "{request line}" {status}".
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}

stop() {
    [ -f "$state/nginx.pid" ] || return 0
    local pid
    pid=$(cat "$state/nginx.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -QUIT "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$state/nginx.pid"
}

write_config() {
    local port=$1 store_port=$2 user_line=""
    # As root nginx would hand its workers to "nobody"; keep them as the current user.
    if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
    cat >"$state/nginx.conf" <<CONF
$user_line
daemon on;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/logs/error.log warn;
events { worker_connections 256; }
http {
    log_format proxied '\$host "\$request" \$status';
    access_log $state/logs/access.log proxied;
    client_body_temp_path $state/tmp/body;
    proxy_temp_path $state/tmp/proxy;
    fastcgi_temp_path $state/tmp/fastcgi;
    uwsgi_temp_path $state/tmp/uwsgi;
    scgi_temp_path $state/tmp/scgi;
    server {
        listen 127.0.0.1:$port default_server;
        return 403;
    }
    server {
        listen 127.0.0.1:$port;
        server_name store.lorv.invalid;
        location / {
            proxy_pass http://127.0.0.1:$store_port;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
    }
}
CONF
}

case $cmd in
start)
    store_state=${3:?store state folder}
    store_port=$(cat "$store_state/nginx/port")
    stop
    rm -rf "$state"
    mkdir -p "$state/tmp" "$state/logs"
    for _ in $(seq 1 30); do
        port=$((20000 + RANDOM % 40000))
        write_config "$port" "$store_port"
        if nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" 2>>"$state/logs/start.log"; then
            echo "$port" >"$state/port"
            exit 0
        fi
    done
    echo "windows_proxy.sh: nginx did not start; see $state/logs" >&2
    cat "$state/logs/start.log" >&2 || true
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start STATE_DIR STORE_STATE_DIR | stop STATE_DIR" >&2
    exit 2
    ;;
esac
