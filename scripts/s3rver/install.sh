#!/usr/bin/env bash
# Installs the pinned s3rver into ~/.cache/zarvo-s3rver-{lock digest} and prints its program's path.
# Idempotent: an install finished before is reused as it is.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
key=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zarvo-s3rver-$key"
program="$cache/node_modules/.bin/s3rver"
if [ ! -f "$cache/.done" ]; then
    # Built beside its final place and moved there whole: a cut install is never taken as done.
    rm -rf "$cache.partial"
    mkdir -p "$cache.partial"
    cp "$here/package.json" "$here/package-lock.json" "$cache.partial/"
    (cd "$cache.partial" && npm ci --no-audit --no-fund --ignore-scripts >&2)
    touch "$cache.partial/.done"
    rm -rf "$cache"
    mv "$cache.partial" "$cache"
fi
echo "$program"
