#!/usr/bin/env bash
# Delta benchmark: a 256 MiB pack changed four ways, published by zarvo-publish (with its chunk
# index) and served by nginx on 127.0.0.1. For each change it prints the pack bytes nginx sent
# (index included) and the wall time of the pass that updates the old copy, against a pass that
# replaces the same old copy with the new pack downloaded whole (the index hidden), and against
# `cp` of the pack on the same disk (what writing a new file of that size costs at least):
#   (a) 10 scattered 64 KiB edits, (b) 1 MiB inserted at the start, (c) 10 % appended,
#   (d) everything changed (what the index and the scan of the old copy cost).
# Times are the median of RUNS runs (default 5), the two passes taking turns at going first.
# Usage: bench/delta_bench.sh   (builds the release tools; about 3 GiB in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target zarvo-sync-bench zarvo-publish >/dev/null
bench=$PWD/build/bin/zarvo-sync-bench
publish=$PWD/build/bin/zarvo-publish

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
head -c $((256 << 20)) /dev/urandom >"$work/old.pak"
/usr/bin/python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
old = open(os.path.join(work, "old.pak"), "rb").read()
edited = bytearray(old)
for i in range(10):
    at = i * (25 << 20) + (1 << 20)
    edited[at:at + (64 << 10)] = os.urandom(64 << 10)
versions = {
    "scattered": bytes(edited),
    "insert": os.urandom(1 << 20) + old,
    "append": old + os.urandom(len(old) // 10),
    "everything": os.urandom(len(old)),
}
for name, data in versions.items():
    open(os.path.join(work, name + ".pak"), "wb").write(data)
PY

source bench/local_nginx.sh
start_nginx "$work" "$work/access.log"

ms() { date +%s%N; }
sent() { awk -v prefix="$1" 'index($1, prefix) == 1 { n += $2 } END { print n + 0 }' "$work/access.log"; }
pass() {  # pass ROOT TREE: the pass's wall time in ms
    local start
    start=$(ms)
    APPDATA="$1" ZARVO_CLIENT_DIR="$1/client" "$bench" pass "http://127.0.0.1:$port/$2" "http://127.0.0.1:$port/$2" >/dev/null \
        2> >(grep -v "no game release" >&2)
    echo $(( ($(ms) - start) / 1000000 ))
}
publish_as() {  # publish_as TREE PACK VERSION
    rm -rf "$work/packs" && mkdir "$work/packs" && cp "$2" "$work/packs/p.pak"
    "$publish" publish --packs "$work/packs" --out "$work/$1" --version "$3" >/dev/null
}

time_delta() {  # time_delta TREE: the pass over the old copy in $work/delta, its time and bytes
    sync
    : >"$work/access.log"
    pass "$work/delta" "$1" >>"$work/delta.ms"
    delta_bytes=$(sent "/$1/objects/")
}
index_of() { echo "$work/$1/objects/$(b3sum --no-names "$work/$1/data/p.pak").chunks"; }  # where a tree serves it
time_whole() {  # time_whole TREE: the same from $work/whole with the index hidden: the pack comes whole
    mv "$(index_of "$1")" "$work/hidden.chunks"
    sync
    : >"$work/access.log"
    pass "$work/whole" "$1" >>"$work/whole.ms"
    whole_bytes=$(sent "/$1/objects/")
    mv "$work/hidden.chunks" "$(index_of "$1")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
runs=${RUNS:-5}
printf '%-12s %12s %9s %12s %9s %7s %8s %8s %8s\n' "change" "delta bytes" "delta ms" "whole bytes" "whole ms" "cp ms" \
    "bytes" "time" "vs cp"
for change in scattered insert append everything; do
    tree=tree-$change
    publish_as "$tree" "$work/old.pak" 1
    pass "$work/installed" "$tree" >/dev/null
    publish_as "$tree" "$work/$change.pak" 2
    : >"$work/delta.ms" && : >"$work/whole.ms" && : >"$work/cp.ms"
    for run in $(seq "$runs"); do
        # Both passes start from the same installed old copy; which goes first alternates, as the
        # first after these copies may pay for their writeback.
        cp -a "$work/installed" "$work/delta" && cp -a "$work/installed" "$work/whole"
        if ((run % 2)); then time_delta "$tree" && time_whole "$tree"; else time_whole "$tree" && time_delta "$tree"; fi
        for root in delta whole; do
            cmp -s "$work/$root/zarvo/data/p.pak" "$work/$change.pak" ||
                { echo "wrong pack after $change ($root)" >&2; exit 1; }
        done
        sync
        start=$(ms)
        cp "$work/$change.pak" "$work/copy.pak"
        echo $(( ($(ms) - start) / 1000000 )) >>"$work/cp.ms"
        rm -rf "$work/delta" "$work/whole" "$work/copy.pak"
    done
    delta_ms=$(median <"$work/delta.ms") whole_ms=$(median <"$work/whole.ms") cp_ms=$(median <"$work/cp.ms")
    printf '%-12s %12s %9s %12s %9s %7s %7.3fx %7.2fx %7.2fx\n' "$change" "$delta_bytes" "$delta_ms" "$whole_bytes" \
        "$whole_ms" "$cp_ms" "$(awk -v a="$delta_bytes" -v b="$whole_bytes" 'BEGIN { print a / b }')" \
        "$(awk -v a="$delta_ms" -v b="$whole_ms" 'BEGIN { print a / b }')" \
        "$(awk -v a="$delta_ms" -v b="$cp_ms" 'BEGIN { print a / b }')"
    rm -rf "$work/installed" "$work/$tree"
done
