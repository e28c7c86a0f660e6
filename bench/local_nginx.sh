# Sourced by the benchmarks: start_nginx WORK [LOG] serves WORK on a free port of 127.0.0.1 (in
# $port), with its pid in WORK/nginx.pid; the caller stops it. With LOG, each answer is logged there
# as "{uri} {body bytes sent}".
start_nginx() {
    local work=$1 access="access_log off;"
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
}
CONF
    nginx -c "$work/nginx.conf" -p "$work"
    sleep 0.5
}
