#!/usr/bin/env bash
# The static Qt 6 for mingw-w64 that the Windows launcher links, unpacked once into a cache outside
# the checkout and keyed by the archive's SHA-256. Checks the checksum before unpacking; idempotent.
# Prints the Qt prefix (the folder holding lib/cmake/Qt6).
#
#   scripts/windows-qt.sh               unpack when missing, print the prefix
#   scripts/windows-qt.sh --build       rebuild the archive from sources first (1.5 hours; never in CI)
#   ZARVO_WINDOWS_QT_ARCHIVE=FILE       another archive (a FILE.sha256 beside it names its checksum)
#   ZARVO_WINDOWS_QT_CACHE=DIR          another cache root (default ~/.cache/zarvo-windows-qt)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
shared=$(cd "$here/../.." && pwd)/shared/windows
archive=${ZARVO_WINDOWS_QT_ARCHIVE:-$shared/qt-6.4.2-mingw-w64-static.tar.zst}
cache_root=${ZARVO_WINDOWS_QT_CACHE:-$HOME/.cache/zarvo-windows-qt}
top=qt-6.4.2-mingw-w64-static

fail() { echo "windows-qt: $*" >&2; exit 1; }

if [ "${1:-}" = --build ]; then
    [ -x "$shared/build-qt-mingw.sh" ] || fail "no recipe at $shared/build-qt-mingw.sh"
    out=$cache_root/build
    mkdir -p "$out"
    archive=$out/$top.tar.zst
    ARCHIVE="$archive" "$shared/build-qt-mingw.sh" "$out/prefix" "$out/work" >&2
    (cd "$out" && sha256sum "$top.tar.zst" >"$top.tar.zst.sha256")
elif [ -n "${1:-}" ]; then
    fail "unknown argument '$1' (only --build)"
fi

# A warm cache is used as it is: the archive is only needed to fill it.
if [ ! -f "$archive" ]; then
    for done in "$cache_root"/*/.complete; do
        [ -f "$done" ] && { echo "$(dirname "$done")/$top"; exit 0; }
    done
    fail "the Windows Qt archive is missing ($archive) and nothing is cached in $cache_root"
fi
[ -f "$archive.sha256" ] || fail "no checksum beside the archive ($archive.sha256)"
expected=$(cut -d' ' -f1 "$archive.sha256")
[[ $expected =~ ^[0-9a-f]{64}$ ]] || fail "the checksum file $archive.sha256 holds no SHA-256"

prefix=$cache_root/$expected
if [ -f "$prefix/.complete" ]; then
    echo "$prefix/$top"
    exit 0
fi

actual=$(sha256sum "$archive" | cut -d' ' -f1)
[ "$actual" = "$expected" ] || fail "checksum mismatch for $archive: expected $expected, got $actual"

echo "windows-qt: unpacking $(basename "$archive") into $prefix" >&2
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar --zstd -xf "$archive" -C "$work"
[ -f "$work/$top/lib/cmake/Qt6/Qt6Config.cmake" ] || fail "the archive holds no $top/lib/cmake/Qt6"
touch "$work/.complete"
# Another run may have finished first: keep its folder, ours goes with the trap.
mv -T "$work" "$prefix" 2>/dev/null || [ -f "$prefix/.complete" ] || fail "could not move the unpacked Qt into $prefix"
echo "$prefix/$top"
