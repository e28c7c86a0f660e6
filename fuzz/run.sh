#!/usr/bin/env bash
# Runs each fuzz target for a while on a copy of its seed corpus. Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-30}
for target in manifest archive feed settings; do
    corpus=$(mktemp -d)
    cp fuzz/corpus/$target/* "$corpus"/
    echo "fuzzing $target for ${seconds}s"
    "$build/bin/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
    status=${PIPESTATUS[0]}
    rm -rf "$corpus"
    [ "$status" -eq 0 ] || exit "$status"
done
