#!/usr/bin/env bash
# Delta over latency: a 16 MiB pack with 64 scattered 4 KiB edits, published with its chunk index
# and served by nginx on 127.0.0.1, over plain http and over https with HTTP/2 (a throwaway
# certificate), behind bench/delay_proxy.py at round trips of 0, 50 and 150 ms. For each it prints the pass that updates the old copy (the delta) against the pass that
# replaces it with the pack downloaded whole (the index hidden): pack bytes nginx sent, requests
# for the pack and wall time, the median of RUNS runs (default 3).
# Usage: [RUNS=3] bench/delta_latency_bench.sh   (builds the release tools; about 200 MiB in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target zarvo-sync-bench zarvo-publish >/dev/null
bench=$PWD/build/bin/zarvo-sync-bench
publish=$PWD/build/bin/zarvo-publish
runs=${RUNS:-3}

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
proxy=
cleanup() {
    [ -n "$proxy" ] && kill "$proxy" 2>/dev/null
    kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
head -c $((16 << 20)) /dev/urandom >"$work/old.pak"
/usr/bin/python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
edited = bytearray(open(os.path.join(work, "old.pak"), "rb").read())
for i in range(64):
    at = i * (256 << 10) + 1000
    edited[at:at + 4096] = os.urandom(4096)
open(os.path.join(work, "new.pak"), "wb").write(bytes(edited))
PY
publish_as() {  # publish_as TREE PACK VERSION
    rm -rf "$work/packs" && mkdir "$work/packs" && cp "$2" "$work/packs/p.pak"
    "$publish" publish --packs "$work/packs" --out "$work/$1" --version "$3" >/dev/null
}
publish_as tree "$work/old.pak" 1

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export SSL_CERT_FILE=$work/cert.pem
source bench/local_nginx.sh
secure=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_nginx "$work" "$work/access.log" \
    "server { listen 127.0.0.1:$secure ssl http2; ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; root $work; }"
ms() { date +%s%N; }
sent() { awk -v p="$served" 'index($1, p) == 1 { n += $2 } END { print n + 0 }' "$work/access.log"; }
asked() { awk -v p="$served" '$1 == p { n++ } END { print n + 0 }' "$work/access.log"; }
pass() {  # pass ROOT URL: the pass's wall time in ms
    local start
    start=$(ms)
    APPDATA="$1" ZARVO_CLIENT_DIR="$1/client" "$bench" pass "$2/tree" "$2/tree" >/dev/null \
        2> >(grep -v "no game release" >&2)
    echo $(( ($(ms) - start) / 1000000 ))
}
pass "$work/installed" "http://127.0.0.1:$port" >/dev/null
publish_as tree "$work/new.pak" 2
# The pack is served under its BLAKE3, its chunk index beside it.
served="/tree/objects/$(b3sum --no-names "$work/tree/data/p.pak")"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-9s %-6s %12s %8s %9s %12s %8s %9s %7s\n' "protocol" "RTT" "delta bytes" "ranges" "delta ms" "whole bytes" "asked" \
    "whole ms" "time"
for proto in http https; do
for rtt in 0 50 150; do
    target=$([ "$proto" = https ] && echo "$secure" || echo "$port")
    url="$proto://127.0.0.1:$target"
    if [ "$rtt" != 0 ]; then
        rm -f "$work/proxy.port"
        /usr/bin/python3 -B bench/delay_proxy.py "$target" $((rtt / 2)) "$work/proxy.port" >/dev/null 2>&1 &
        proxy=$!
        while [ ! -s "$work/proxy.port" ]; do sleep 0.05; done
        url="$proto://127.0.0.1:$(cat "$work/proxy.port")"
    fi
    : >"$work/delta.ms" && : >"$work/whole.ms"
    for _ in $(seq "$runs"); do
        cp -a "$work/installed" "$work/delta" && cp -a "$work/installed" "$work/whole"
        : >"$work/access.log"
        pass "$work/delta" "$url" >>"$work/delta.ms"
        delta_bytes=$(sent) ranges=$(asked)
        mv "$work$served.chunks" "$work/hidden.chunks"
        : >"$work/access.log"
        pass "$work/whole" "$url" >>"$work/whole.ms"
        whole_bytes=$(sent) whole_asked=$(asked)
        mv "$work/hidden.chunks" "$work$served.chunks"
        for root in delta whole; do
            cmp -s "$work/$root/zarvo/data/p.pak" "$work/new.pak" || { echo "wrong pack ($root)" >&2; exit 1; }
        done
        rm -rf "$work/delta" "$work/whole"
    done
    delta_ms=$(median <"$work/delta.ms") whole_ms=$(median <"$work/whole.ms")
    printf '%-9s %-6s %12s %8s %9s %12s %8s %9s %6.2fx\n' "$([ "$proto" = https ] && echo HTTP/2 || echo HTTP/1.1)" "$rtt ms" "$delta_bytes" "$ranges" "$delta_ms" "$whole_bytes" \
        "$whole_asked" "$whole_ms" "$(awk -v a="$delta_ms" -v b="$whole_ms" 'BEGIN { print a / b }')"
    if [ -n "$proxy" ]; then kill "$proxy" 2>/dev/null || true; proxy=; fi
done
done
