#!/usr/bin/env bash
# Unpacks Debian's python3-moto (from the Debian archive's trixie pool, pinned by its SHA-256: the
# package is pure Python and runs on bookworm's Python with the bookworm packages install-deps.sh
# installs) into ~/.cache/zarvo-moto-{digest} and prints the folder to put on PYTHONPATH. moto's
# server is the push tests' second S3 implementation. Idempotent: an unpack finished before is
# reused as it is.
set -euo pipefail
deb_url="http://deb.debian.org/debian/pool/main/p/python-moto/python3-moto_5.1.1-4_all.deb"
deb_sha256="8a231ec9c330cd2cf40fde0d0ebe1d3c10698cfba718cee8a2ad7e983c4e7574"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zarvo-moto-${deb_sha256:0:16}"
packages="$cache/usr/lib/python3/dist-packages"
if [ ! -f "$cache/.done" ]; then
    # Unpacked beside its final place and moved there whole: a cut unpack is never taken as done.
    rm -rf "$cache.partial"
    mkdir -p "$cache.partial"
    curl -fsS --retry 3 -o "$cache.partial/moto.deb" "$deb_url"
    if ! echo "$deb_sha256  $cache.partial/moto.deb" | sha256sum --check --status; then
        echo "python3-moto from $deb_url is not the pinned package" >&2
        rm -rf "$cache.partial"
        exit 1
    fi
    dpkg-deb -x "$cache.partial/moto.deb" "$cache.partial"
    rm "$cache.partial/moto.deb"
    touch "$cache.partial/.done"
    rm -rf "$cache"
    mv "$cache.partial" "$cache"
fi
echo "$packages"
