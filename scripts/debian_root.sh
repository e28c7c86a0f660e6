#!/usr/bin/env bash
# A clean Debian 12 root as a tarball, for the tests that install the launcher's package as a
# player's system does. Made once by mmdebstrap from the machine's Debian archive with the packages
# asked for, then kept in ~/.cache/zarvo-debian-root-{key}, the key made of those inputs.
# Usage: debian_root.sh [PACKAGE...]; prints the tarball's path.
set -euo pipefail

mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
if [ -z "$mirror" ]; then
    mirror="$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"
security="${mirror%/debian}/debian-security"
packages="$(printf '%s\n' "$@" | sort -u | paste -sd, -)"
key="$(printf '%s\n' bookworm "$mirror" "$packages" "$(sha256sum < "$0")" | sha256sum | cut -c1-16)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zarvo-debian-root-$key"

if [ ! -f "$cache/root.tar" ]; then
    mkdir -p "$cache"
    partial="$cache/partial.$$.tar"
    trap 'rm -f "$partial"' EXIT
    mmdebstrap --quiet --variant=apt --format=tar ${packages:+--include="$packages"} bookworm "$partial" \
        "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
        "deb $security bookworm-security main" >&2
    mv "$partial" "$cache/root.tar"
fi
echo "$cache/root.tar"
