#!/usr/bin/env bash
# Content-sync benchmark against a local nginx on 127.0.0.1. Prints, from one run:
#   - a full first-start pass (packs + client) vs curl fetching the same files to /dev/null and
#     to files (writing the bytes is most of the gap to /dev/null on a slow disk),
#   - a same-version verification pass vs b3sum over the same packs,
#   - the client unpack vs bsdtar,
#   - the same pass vs curl writing the files, then b3sum, then bsdtar, run one after another,
#   - 300 packs of 1 MiB vs one curl over one connection (the cost per pack beyond its bytes),
#   - a 256 MiB pack cut at 90 % then resumed vs fetched whole (bytes counted at the server),
#   - a pass of 8 packs cut half way: bytes the next start fetches, vs choosing packs by version alone,
#   - peak memory of a pass over a small pack and over a 1 GiB pack (flat memory).
# Usage: [RUNS=3] bench/sync_bench.sh [PACKS] [PACK_MB]   (defaults 4 and 128). Needs `make build` first
# (or builds it), and about 3 GiB of free space in /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
packs=${1:-4}
pack_mb=${2:-128}
cmake --preset release >/dev/null
cmake --build --preset release --target zarvo-sync-bench >/dev/null
bench=build/bin/zarvo-sync-bench

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
protoc --proto_path=tests/sync --python_out="$work" tests/sync/manifest_fixtures.proto

make_tree() {  # make_tree DIR PACKS PACK_MB [CLIENT_FILES]
    local dir=$1
    mkdir -p "$dir/client-src/bin" "$dir/client-src/data"
    echo '#!/bin/sh' >"$dir/client-src/bin/game"
    for i in $(seq 1 "${4:-200}"); do head -c 262144 /dev/urandom >"$dir/client-src/data/f$i.dat"; done
    mkdir -p "$dir/client"
    tar --zstd -cf "$dir/client/client.tar.zst" -C "$dir/client-src" .
    /usr/bin/python3 scripts/make_content.py "$work" "$dir" "$2" "$3" "$dir/client/client.tar.zst"
}

make_tree "$work/main" "$packs" "$pack_mb"
make_tree "$work/small" 1 16
make_tree "$work/large" 1 1024
make_tree "$work/many" 300 1 1
make_tree "$work/resume" 1 256 1
make_tree "$work/cut50" 8 8 1

source bench/local_nginx.sh
start_nginx "$work"

# Each figure starts with the page cache written back, so one measurement does not pay for the
# files an earlier one left dirty; the figures that compare a pass with curl are the median of
# RUNS runs each (default 3), taken in turn, since a shared machine's disk varies from run to run.
runs=${RUNS:-3}
ms() { date +%s%N; }
settle() { sync; sleep 0.5; }
elapsed() { echo $(( ($(ms) - $1) / 1000000 )); }
timed() { settle; local start; start=$(ms); "$@" >/dev/null; elapsed "$start"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pass_ms() {  # pass_ms NAME: a first-start pass over /NAME into a fresh data root; its wall time
    rm -rf "$work/root-$1"
    settle
    APPDATA="$work/root-$1" ZARVO_CLIENT_DIR="$work/root-$1/client" \
        "$bench" pass "http://127.0.0.1:$port/$1" "http://127.0.0.1:$port/$1" | cut -d' ' -f1 | cut -d. -f1
}

# Full pass vs curl over the same files, to /dev/null and to files (the floor for any pass that
# keeps what it fetches).
urls=()
for f in "$work"/main/data/*; do urls+=("http://127.0.0.1:$port/main/data/$(basename "$f")"); done
urls+=("http://127.0.0.1:$port/main/client/client.tar.zst" "http://127.0.0.1:$port/main/manifest")
curl_main_null() { for url in "${urls[@]}"; do curl -s -o /dev/null "$url"; done; }
curl_main_files() {
    rm -rf "$work/main-files" && mkdir -p "$work/main-files"
    for url in "${urls[@]}"; do curl -s -o "$work/main-files/$(basename "$url")" "$url"; done
}
c=() f=() p=()
for _ in $(seq "$runs"); do
    c+=("$(timed curl_main_null)")
    f+=("$(timed curl_main_files)")
    p+=("$(pass_ms main)")
done
rm -rf "$work/main-files"
curl_ms=$(median "${c[@]}") curl_files_ms=$(median "${f[@]}") pass_ms=$(median "${p[@]}")

settle
# Same-version pass (verification) vs b3sum.
start=$(ms)
b3sum "$work"/root-main/zarvo/data/*.pak >/dev/null
b3sum_ms=$(elapsed "$start")
read -r verify_ms _ < <(APPDATA="$work/root-main" ZARVO_CLIENT_DIR="$work/root-main/client" \
    "$bench" pass "http://127.0.0.1:$port/main" "http://127.0.0.1:$port/main")

settle
# Client unpack vs bsdtar.
mkdir -p "$work/bsdtar-out"
start=$(ms)
bsdtar -xf "$work/main/client/client.tar.zst" -C "$work/bsdtar-out"
bsdtar_ms=$(elapsed "$start")
read -r unpack_ms _ < <("$bench" unpack "$work/main/client/client.tar.zst" "$work/unpack-out")

# Many small packs: the pass vs one curl fetching the same files over one connection, to
# /dev/null, to files, and to files then b3sum.
many=("http://127.0.0.1:$port/many/manifest" "http://127.0.0.1:$port/many/client/client.tar.zst")
for f in "$work"/many/data/*; do many+=("http://127.0.0.1:$port/many/data/$(basename "$f")"); done
to_null=() to_files=()
for url in "${many[@]}"; do
    to_null+=(-o /dev/null "$url")
    to_files+=(-o "$work/many-files/$(basename "$url")" "$url")
done
curl_many_files() { rm -rf "$work/many-files" && mkdir -p "$work/many-files" && curl -s "${to_files[@]}"; }
c=() f=() b=() p=()
for _ in $(seq "$runs"); do
    c+=("$(timed curl -s "${to_null[@]}")")
    f+=("$(timed curl_many_files)")
    b+=("$(timed b3sum "$work"/many-files/pack*.pak)")
    p+=("$(pass_ms many)")
done
rm -rf "$work/many-files"
many_curl_ms=$(median "${c[@]}") many_files_ms=$(median "${f[@]}") many_b3_ms=$(median "${b[@]}")
many_ms=$(median "${p[@]}")

settle
# cut_passes NAME [ONLY]: behind the cutting server (ONLY: the one path it cuts), a first pass
# cut short, then the next one; prints that pass's milliseconds and the pack bytes sent for it.
cut_passes() {
    /usr/bin/python3 -B bench/cutting_server.py "$work" "$work/$1.port" "$work/$1.stats" ${2:+"$2"} &
    local cutter=$! url
    for _ in $(seq 50); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
    url="http://127.0.0.1:$(cat "$work/$1.port")/$1"
    APPDATA="$work/root-$1" ZARVO_CLIENT_DIR="$work/root-$1/client" "$bench" pass "$url" "$url" >/dev/null 2>&1 || true
    : >"$work/$1.stats"
    local ms
    read -r ms _ < <(APPDATA="$work/root-$1" ZARVO_CLIENT_DIR="$work/root-$1/client" "$bench" pass "$url" "$url")
    kill "$cutter"
    echo "$ms $(awk '/\.pak / {n += $2} END {print n + 0}' "$work/$1.stats")"
}

# A 256 MiB pack cut at 90 %, then resumed, vs the same pack in one go; bytes counted at the server.
read -r resumed_ms resumed_bytes < <(cut_passes resume)
read -r whole_ms _ < <(APPDATA="$work/root-whole" ZARVO_CLIENT_DIR="$work/root-whole/client" \
    "$bench" pass "http://127.0.0.1:$port/resume" "http://127.0.0.1:$port/resume")
pack_bytes=$(stat -c %s "$work"/resume/data/pack0.pak)

# A pass of 8 packs cut at half way (the fifth pack, at 90 % of it), then the next start: the packs
# finished before the cut are kept, not fetched again. Bytes counted at the server.
read -r _ cut50_after < <(cut_passes cut50 /pack4.pak)
cut50_content=$(cat "$work"/cut50/data/pack*.pak | wc -c)
# What choosing packs by version alone fetched: the four packs finished before the cut as well.
cut50_before=$((cut50_after + 4 * $(stat -c %s "$work"/cut50/data/pack0.pak)))

# Peak memory: one small pack vs one 1 GiB pack.
read -r _ small_kib < <(APPDATA="$work/root-small" ZARVO_CLIENT_DIR="$work/root-small/client" \
    "$bench" pass "http://127.0.0.1:$port/small" "http://127.0.0.1:$port/small")
read -r _ large_kib < <(APPDATA="$work/root-large" ZARVO_CLIENT_DIR="$work/root-large/client" \
    "$bench" pass "http://127.0.0.1:$port/large" "http://127.0.0.1:$port/large")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "content: $packs packs x $pack_mb MiB, client archive $(du -h "$work/main/client/client.tar.zst" | cut -f1)"
# The tool pipeline keeps what it fetches, as the pass does: curl writing the files, then b3sum
# over them, then bsdtar unpacking the client.
pipeline_ms=$((curl_files_ms + b3sum_ms + bsdtar_ms))
echo "full pass        ${pass_ms} ms   curl to /dev/null ${curl_ms} ms   ratio $(ratio "$pass_ms" "$curl_ms")   curl to files ${curl_files_ms} ms   ratio $(ratio "$pass_ms" "$curl_files_ms")"
echo "full pass        ${pass_ms} ms   curl to files+b3sum+bsdtar ${pipeline_ms} ms   ratio $(ratio "$pass_ms" "$pipeline_ms")"
per_pack() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a - b) / 300 }'; }
echo "300 x 1 MiB      ${many_ms} ms   curl to /dev/null ${many_curl_ms} ms ($(per_pack "$many_ms" "$many_curl_ms") ms a pack beyond)   curl to files ${many_files_ms} ms ($(per_pack "$many_ms" "$many_files_ms") ms a pack beyond)"
echo "                 curl to files then b3sum $((many_files_ms + many_b3_ms)) ms ($(per_pack "$many_ms" $((many_files_ms + many_b3_ms))) ms a pack beyond)"
echo "resumed at 90 %  ${resumed_ms} ms   whole  ${whole_ms} ms   ratio $(ratio "$resumed_ms" "$whole_ms")   bytes sent $(ratio "$resumed_bytes" "$pack_bytes") of the pack"
echo "cut at 50 %      next start fetched $((cut50_after >> 20)) MiB of $((cut50_content >> 20)) MiB; by version alone $((cut50_before >> 20)) MiB   ratio $(ratio "$cut50_after" "$cut50_before")"
echo "verification     ${verify_ms} ms   b3sum  ${b3sum_ms} ms   ratio $(ratio "$verify_ms" "$b3sum_ms")"
echo "client unpack    ${unpack_ms} ms   bsdtar ${bsdtar_ms} ms   ratio $(ratio "$unpack_ms" "$bsdtar_ms")"
echo "peak memory      16 MiB pack ${small_kib} KiB   1 GiB pack ${large_kib} KiB   ratio $(ratio "$large_kib" "$small_kib")"
