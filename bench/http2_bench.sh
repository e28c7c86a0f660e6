#!/usr/bin/env bash
# HTTP/2 benchmark: the release pass against nginx on 127.0.0.1 speaking https with HTTP/2 (a
# throwaway certificate), next to `curl --http2 -Z` fetching the same files in the same run; then
# the same trees over plain http next to `curl --parallel --parallel-max 6`. Trees: 6 packs of
# 64 MiB, 300 packs of 64 KiB, and over HTTP/2 5,000 packs of 4 KiB, where what each pack costs
# beyond its bytes shows (each with the manifest and a small client archive); TREES picks some of
# "large small tiny". Prints the median of RUNS runs (default 3) of each, the ratio ours/curl,
# over HTTP/2 also curl given the packs as one URL pattern and that ratio, and the peak memory of
# our pass.
# Last, the 300 packs over HTTP/2 behind bench/delay_proxy.py at a round trip of 50 ms, against
# `curl --http2 -Z --parallel-max 100` and against one file of the same bytes.
# Usage: [RUNS=3] [TREES="large small tiny"] [BENCH=path/to/zarvo-sync-bench] bench/http2_bench.sh   (builds the release
# tools unless BENCH names another build, as one kept from before a change; about 800 MiB in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${BENCH:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-2}" --target zarvo-sync-bench >/dev/null
fi
bench=${BENCH:-$PWD/build/bin/zarvo-sync-bench}
runs=${RUNS:-3}
trees=${TREES:-large small tiny}

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
cleanup() {
    kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
protoc --proto_path=tests/sync --python_out="$work" tests/sync/manifest_fixtures.proto
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

source bench/local_nginx.sh
for tree in $trees; do
    case $tree in
        large) make_tree large 6 64 ;;
        small) make_tree small 300 64k ;;
        tiny) make_tree tiny 5000 4k ;;
    esac
done

secure=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_nginx "$work" "" "server { listen 127.0.0.1:$secure ssl http2; ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; root $work; }"

ms() { date +%s%N; }
timed() { local start; start=$(ms); "$@" >/dev/null 2>&1; echo $(( ($(ms) - start) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
pass() {  # pass BASE_URL NAME: a first-start pass into a fresh data root
    rm -rf "$work/root"
    SSL_CERT_FILE="$work/cert.pem" APPDATA="$work/root" ZARVO_CLIENT_DIR="$work/root/client" \
        "$bench" pass "$1/$2" "$1/$2" >/dev/null
}
files_of() {  # files_of BASE_URL NAME: curl arguments writing every file of the tree
    local base=$1/$2
    echo "-o $work/out/manifest $base/manifest -o $work/out/client $base/client/client.tar.zst"
    for f in "$work/$2"/data/*.pak; do echo "-o $work/out/$(basename "$f") $base/data/$(basename "$f")"; done
}
curl_h2() { rm -rf "$work/out" && mkdir "$work/out" && curl -s --cacert "$work/cert.pem" --http2 -Z --parallel-max 100 $(files_of "$1" "$2"); }
# The same packs named by one URL pattern, which curl 7.88's parallel mode takes far faster than
# the same URLs as separate pairs (README says why); its packs only, no manifest or client.
curl_pattern() {
    local count
    count=$(find "$work/$2/data" -name '*.pak' | wc -l)
    rm -rf "$work/out" && mkdir "$work/out" && curl -s --cacert "$work/cert.pem" --http2 -Z --parallel-max 100 \
        "$1/$2/data/pack[0-$((count - 1))].pak" -o "$work/out/pack#1.pak"
}
curl_h1() { rm -rf "$work/out" && mkdir "$work/out" && curl -s --http1.1 -Z --parallel-max 6 $(files_of "$1" "$2"); }
peak_kib() {  # peak_kib BASE_URL NAME
    rm -rf "$work/root"
    SSL_CERT_FILE="$work/cert.pem" APPDATA="$work/root" ZARVO_CLIENT_DIR="$work/root/client" \
        /usr/bin/time -f %M -o "$work/peak" "$bench" pass "$1/$2" "$1/$2" >/dev/null
    cat "$work/peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
shown() { if [ "$1" -gt 0 ]; then echo "$1 ms"; else echo "-"; fi; }  # 0: not run
# Over HTTP/2 also against curl given the packs as one URL pattern (packs only). For 5,000 packs
# curl's pairs are left out: curl 7.88 takes close to a minute over them (README says why).
printf '%-10s %-14s %10s %10s %8s %12s %8s %12s\n' "protocol" "content" "our pass" "curl" "ratio" "curl pattern" "ratio" "our peak"
for proto in https http; do
    if [ "$proto" = https ]; then base="https://127.0.0.1:$secure" tool=curl_h2; else base="http://127.0.0.1:$port" tool=curl_h1; fi
    for tree in $trees; do
        # 5,000 streams' worth of small files is the HTTP/2 case; over HTTP/1.1 it measures nginx.
        if [ "$tree" = tiny ] && [ "$proto" = http ]; then continue; fi
        ours=() theirs=() pattern=()
        for _ in $(seq "$runs"); do
            ours+=("$(timed pass "$base" "$tree")")
            if [ "$tree" != tiny ]; then theirs+=("$(timed "$tool" "$base" "$tree")"); else theirs+=(0); fi
            if [ "$proto" = https ]; then pattern+=("$(timed curl_pattern "$base" "$tree")"); else pattern+=(0); fi
        done
        o=$(median "${ours[@]}") c=$(median "${theirs[@]}") p=$(median "${pattern[@]}")
        case $tree in large) label="6 x 64 MiB" ;; small) label="300 x 64 KiB" ;; *) label="5000 x 4 KiB" ;; esac
        printf '%-10s %-14s %7s ms %10s %8s %12s %8s %9s KiB\n' "$([ "$proto" = https ] && echo "HTTP/2" || echo "HTTP/1.1")" \
            "$label" "$o" "$(shown "$c")" "$(ratio "$o" "$c")" "$(shown "$p")" "$(ratio "$o" "$p")" \
            "$(peak_kib "$base" "$tree")"
    done
done

case " $trees " in *" small "*) ;; *) exit 0 ;; esac
# The small tree again over HTTP/2 behind the delaying proxy (round trip 50 ms), against curl with
# up to 100 streams and against one file of the same bytes.
cat "$work"/small/data/*.pak >"$work/small-one.bin"
/usr/bin/python3 -B bench/delay_proxy.py "$secure" 25 "$work/proxy.port" >/dev/null 2>&1 &
proxy=$!
trap 'kill "$proxy" 2>/dev/null; cleanup' EXIT
while [ ! -s "$work/proxy.port" ]; do sleep 0.05; done
far="https://127.0.0.1:$(cat "$work/proxy.port")"
one_file() { curl -s --cacert "$work/cert.pem" --http2 -o /dev/null "$far/small-one.bin"; }
ours=() theirs=() pattern=() single=()
for _ in $(seq "$runs"); do
    ours+=("$(timed pass "$far" small)")
    theirs+=("$(timed curl_h2 "$far" small)")
    pattern+=("$(timed curl_pattern "$far" small)")
    single+=("$(timed one_file)")
done
o=$(median "${ours[@]}") c=$(median "${theirs[@]}") p=$(median "${pattern[@]}") f=$(median "${single[@]}")
printf '\nHTTP/2, round trip 50 ms, 300 x 64 KiB: our pass %s ms, curl --http2 -Z --parallel-max 100 %s ms (%s), the same curl with a URL pattern (packs only) %s ms (%s), one file of the same bytes %s ms (%s)\n' \
    "$o" "$c" "$(ratio "$o" "$c")" "$p" "$(ratio "$o" "$p")" "$f" "$(ratio "$o" "$f")"
