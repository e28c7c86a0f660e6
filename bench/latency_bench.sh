#!/usr/bin/env bash
# Latency benchmark: the pass against nginx on 127.0.0.1 behind a proxy that delays every piece of
# data (bench/delay_proxy.py), at round trips of 0, 50 and 150 ms. For 300 packs of 64 KiB and for
# 4 packs of 32 MiB (each with a small client archive and the manifest), one run prints:
#   - our first-start pass,
#   - curl fetching the same files one after another over one connection,
#   - curl --parallel --parallel-max 6 over the same files,
#   - curl fetching the same bytes as one file,
# and our pass against `curl --parallel` as a ratio. Then the download limit: 32 MiB at
# ZARVO_MAX_DOWNLOAD_KIB_PER_S=4096 against the 8 s it should take, and the peak memory of a
# pass over 16 and over 1,000 packs of 64 KiB (flat: it does not grow with the number of packs).
# Last, on loopback, 4 packs of 128 MiB: our pass against the same pass fetching one pack at a
# time (as the launcher did before packs came side by side), the median of three runs each.
# Usage: bench/latency_bench.sh   (builds the release tools; about 1.5 GiB in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target zarvo-sync-bench >/dev/null
bench=$PWD/build/bin/zarvo-sync-bench

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
proxies=()
cleanup() {
    for pid in "${proxies[@]}"; do kill "$pid" 2>/dev/null || true; done
    kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
protoc --proto_path=tests/sync --python_out="$work" tests/sync/manifest_fixtures.proto

source bench/local_nginx.sh
make_one_file_tree() {  # make_one_file_tree NAME PACKS SIZE: a tree and its bytes as one file
    make_tree "$@"
    cat "$work/$1"/data/*.pak "$work/$1/client/client.tar.zst" "$work/$1/manifest" >"$work/$1/all-in-one"
}
make_one_file_tree many 300 64k
make_one_file_tree big 4 32
make_one_file_tree limit 1 32
make_one_file_tree few 16 64k
make_one_file_tree lots 1000 64k
make_one_file_tree huge 4 128

start_nginx "$work"

start_proxy() {  # start_proxy DELAY_MS: a delaying proxy in front of nginx; its port in $proxied
    local file=$work/proxy-$1.port
    /usr/bin/python3 -B bench/delay_proxy.py "$port" "$1" "$file" >/dev/null 2>&1 &
    proxies+=($!)
    for _ in $(seq 50); do [ -s "$file" ] && break; sleep 0.1; done
    proxied=$(cat "$file")
}

ms() { date +%s%N; }
timed() { local start; start=$(ms); "$@" >/dev/null 2>&1; echo $(( ($(ms) - start) / 1000000 )); }
pass() {  # pass BASE_URL NAME [MODE]: a first-start pass into a fresh data root
    rm -rf "$work/root"
    APPDATA="$work/root" ZARVO_CLIENT_DIR="$work/root/client" "$bench" "${3:-pass}" "$1/$2" "$1/$2" >/dev/null
}
files_of() {  # files_of BASE_URL NAME: curl arguments writing every file of the tree
    local base=$1/$2
    echo "-o $work/out/manifest $base/manifest -o $work/out/client $base/client/client.tar.zst"
    for f in "$work/$2"/data/*.pak; do echo "-o $work/out/$(basename "$f") $base/data/$(basename "$f")"; done
}
curl_serial() { rm -rf "$work/out" && mkdir "$work/out" && curl -s $(files_of "$1" "$2"); }
curl_parallel() { rm -rf "$work/out" && mkdir "$work/out" && curl -s --parallel --parallel-max 6 $(files_of "$1" "$2"); }
curl_one() { curl -s -o "$work/one" "$1/$2/all-in-one"; }

printf '%-9s %-16s %10s %12s %14s %10s %16s\n' "RTT" "content" "our pass" "curl serial" "curl parallel" "one file" "ours/parallel"
for delay in 0 25 75; do
    base="http://127.0.0.1:$port"
    if [ "$delay" -ne 0 ]; then
        start_proxy "$delay"
        base="http://127.0.0.1:$proxied"
    fi
    for tree in many big; do
        ours=$(timed pass "$base" "$tree")
        serial=$(timed curl_serial "$base" "$tree")
        parallel=$(timed curl_parallel "$base" "$tree")
        one=$(timed curl_one "$base" "$tree")
        label=$([ "$tree" = many ] && echo "300 x 64 KiB" || echo "4 x 32 MiB")
        printf '%-9s %-16s %8s ms %9s ms %11s ms %7s ms %16s\n' "$((delay * 2)) ms" "$label" "$ours" "$serial" \
            "$parallel" "$one" "$(awk -v a="$ours" -v b="$parallel" 'BEGIN { printf "%.2fx", a / (b > 0 ? b : 1) }')"
    done
done

limited=$(ZARVO_MAX_DOWNLOAD_KIB_PER_S=4096 timed pass "http://127.0.0.1:$port" limit)
echo
echo "limit: 32 MiB at 4096 KiB/s took ${limited} ms (expected about 8000 ms: $(awk -v a="$limited" 'BEGIN { printf "%.2f", a / 8000 }')x)"

peak_kib() {  # peak_kib NAME: the peak resident memory of a first-start pass over /NAME, in KiB
    rm -rf "$work/root"
    APPDATA="$work/root" ZARVO_CLIENT_DIR="$work/root/client" /usr/bin/time -f %M -o "$work/peak" \
        "$bench" pass "http://127.0.0.1:$port/$1" "http://127.0.0.1:$port/$1" >/dev/null
    cat "$work/peak"
}
echo "peak memory of a pass: 16 packs $(peak_kib few) KiB, 1000 packs $(peak_kib lots) KiB"

median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
side=() serial=()
for _ in 1 2 3; do
    side+=("$(timed pass "http://127.0.0.1:$port" huge)")
    serial+=("$(timed pass "http://127.0.0.1:$port" huge pass-serial)")
done
side_ms=$(median3 "${side[@]}") serial_ms=$(median3 "${serial[@]}")
echo "loopback, 4 x 128 MiB: our pass ${side_ms} ms, one pack at a time ${serial_ms} ms" \
    "($(awk -v a="$side_ms" -v b="$serial_ms" 'BEGIN { printf "%.2f", a / b }')x)"
