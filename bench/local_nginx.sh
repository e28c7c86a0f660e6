# Sourced by the benchmarks: start_nginx WORK [LOG [SERVER]] serves WORK on a free port of 127.0.0.1
# (in $port), with its pid in WORK/nginx.pid; the caller stops it. With LOG, each answer is logged
# there as "{uri} {body bytes sent}"; SERVER is one more server block (another port, TLS).
start_nginx() {
    local work=$1 access="access_log off;" extra=${3:-}
    [ -n "${2:-}" ] && access="log_format sent '\$uri \$body_bytes_sent'; access_log $2 sent;"
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat >"$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events {}
http {
    $access
    sendfile on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        root $work;
    }
    $extra
}
CONF
    nginx -c "$work/nginx.conf" -p "$work"
    sleep 0.5
}

# make_tree NAME PACKS SIZE: a published tree in $work/NAME (SIZE in MiB, or "{n}k" for KiB) with a
# small client archive; needs the manifest module from protoc in $work.
make_tree() {
    local dir=$work/$1
    mkdir -p "$dir/client-src/bin" "$dir/client"
    echo '#!/bin/sh' >"$dir/client-src/bin/game"
    tar --zstd -cf "$dir/client/client.tar.zst" -C "$dir/client-src" .
    /usr/bin/python3 scripts/make_content.py "$work" "$dir" "$2" "$3" "$dir/client/client.tar.zst"
}
