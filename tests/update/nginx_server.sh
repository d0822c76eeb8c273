#!/usr/bin/env bash
# A private nginx on 127.0.0.1 for the engine's tests and benchmarks.
#   nginx_server.sh start STATE_DIR [--http] [--workers N] [--root DIR] [--limit-rate RATE] [--edge]
#                                   [--access-log]
#   nginx_server.sh stop STATE_DIR
# start writes STATE_DIR/{nginx.conf,ca.pem,port} and serves STATE_DIR/root (or DIR), by
# default over HTTPS with a certificate (127.0.0.1, localhost) from a CA made here, gzip on for text and
# JSON. It runs as the current user with its own pid, log and temp paths. DIR must lie outside
# STATE_DIR, which start empties; RATE caps each response (nginx limit_rate, e.g. 10m).
# --edge adds a caching edge as CDNs run one: on the port in STATE_DIR/edge_port (HTTPS unless
# --http), a proxy that keeps every good answer 10 minutes (whatever the request's Cache-Control
# says) in front of a plain server of STATE_DIR/origin. --access-log logs every request to
# STATE_DIR/access.log (nginx's combined format), for a benchmark that counts the bytes sent.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state folder}
tls=1
workers=1
root=
rate=0
edge=0
access_log=off
shift 2
while [ $# -gt 0 ]; do
    case "$1" in
        --http) tls=0 ;;
        --workers) workers=$2; shift ;;
        --root) root=$(realpath "$2"); shift ;;
        --limit-rate) rate=$2; shift ;;
        --edge) edge=1 ;;
        --access-log) access_log="$state/access.log combined" ;;
        *) echo "nginx_server.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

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

make_certificates() {
    local d=$state/tls
    mkdir -p "$d"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=LorvOnline Test CA" \
        -keyout "$d/ca.key" -out "$state/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        > "$d/ext.cnf"
    openssl x509 -req -in "$d/server.csr" -CA "$state/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
        -days 2 -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
}

# The edge and the folder behind it, for --edge: ports $1 (the edge) and $2 (the origin).
edge_servers() {
    local edge_port=$1 origin_port=$2 ssl=""
    [ "$tls" -eq 1 ] && ssl=ssl
    cat <<CONF
    proxy_cache_path $state/cache levels=1:2 keys_zone=edge:1m max_size=256m inactive=1h use_temp_path=off;
    server {
        listen 127.0.0.1:$origin_port;
        root $state/origin;
    }
    server {
        listen 127.0.0.1:$edge_port $ssl;
        $tls_lines
        location / {
            proxy_pass http://127.0.0.1:$origin_port;
            proxy_cache edge;
            proxy_cache_valid 200 10m;
            add_header X-Cache-Status \$upstream_cache_status;
        }
    }
CONF
}

write_config() {
    local port=$1
    local user_line="" listen="listen 127.0.0.1:$port;" tls_lines="" edge_lines=""
    # As root nginx would hand its workers to "nobody"; keep them as the current user.
    if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
    if [ "$tls" -eq 1 ]; then
        listen="listen 127.0.0.1:$port ssl;"
        tls_lines="ssl_certificate $state/tls/server.pem; ssl_certificate_key $state/tls/server.key;"
    fi
    [ "$edge" -eq 1 ] && edge_lines=$(edge_servers "$2" "$3")
    cat > "$state/nginx.conf" <<CONF
$user_line
daemon on;
worker_processes $workers;
pid $state/nginx.pid;
error_log $state/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log $access_log;
    client_body_temp_path $state/tmp/body;
    proxy_temp_path $state/tmp/proxy;
    fastcgi_temp_path $state/tmp/fastcgi;
    uwsgi_temp_path $state/tmp/uwsgi;
    scgi_temp_path $state/tmp/scgi;
    types {
        text/plain txt; application/json json; application/octet-stream bin;
        image/png png; image/jpeg jpg jpeg; image/webp webp;
    }
    default_type application/octet-stream;
    sendfile on;
    limit_rate $rate;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 120;
    gzip on;
    gzip_min_length 1;
    gzip_types text/plain application/json;
    server {
        $listen
        server_name localhost;
        $tls_lines
        root $root;
        location /moved/ { rewrite ^/moved/(.*)\$ /\$1 redirect; }
        # A redirect to plain http on this machine: /to-http/{port}/{path}.
        location ~ ^/to-http/([0-9]+)/(.*)\$ { return 302 http://127.0.0.1:\$1/\$2; }
    }
$edge_lines
}
CONF
}

case "$cmd" in
    stop)
        stop
        ;;
    start)
        stop
        rm -rf "$state"
        mkdir -p "$state/tmp" "$state/logs"
        [ "$edge" -eq 1 ] && mkdir -p "$state/origin" "$state/cache"
        if [ -z "$root" ]; then
            root=$state/root
            mkdir -p "$root"
        fi
        [ "$tls" -eq 1 ] && make_certificates
        for _ in $(seq 1 30); do
            port=$((20000 + RANDOM % 40000))
            edge_port=$((20000 + RANDOM % 40000))
            origin_port=$((20000 + RANDOM % 40000))
            write_config "$port" "$edge_port" "$origin_port"
            if nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" 2>>"$state/logs/start.log"; then
                echo "$port" > "$state/port"
                [ "$edge" -eq 1 ] && echo "$edge_port" > "$state/edge_port"
                exit 0
            fi
        done
        echo "nginx_server.sh: nginx did not start; see $state/logs" >&2
        cat "$state/logs/start.log" >&2 || true
        exit 1
        ;;
    *)
        echo "nginx_server.sh: unknown command $cmd" >&2
        exit 2
        ;;
esac
