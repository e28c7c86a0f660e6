#!/usr/bin/env bash
# Cross-builds the Windows x86-64 libraries of the core (zstd, libarchive, libcurl with Schannel
# and nghttp2 for HTTP/2, pugixml, OpenSSL's libcrypto for Ed25519) from Debian's own source packages with the project's mingw-w64 toolchain, as static
# libraries, into a cache outside the checkout. The cache folder is keyed by this script and the
# source versions, so a warm cache is reused and any change rebuilds it. Prints the prefix.
#
#   scripts/windows-deps.sh            build when missing, print the prefix
#   ZARVO_WINDOWS_DEPS_CACHE=DIR ...   use another cache root (default ~/.cache/zarvo-windows-deps)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/mingw-w64.cmake
cache_root=${ZARVO_WINDOWS_DEPS_CACHE:-$HOME/.cache/zarvo-windows-deps}
sources=(libzstd libarchive nghttp2 curl pugixml openssl)

log() { echo "windows-deps: $*" >&2; }

# Every version apt knows of a source package, newest first: some mirrors (the security archive
# here) list sources they do not serve, so fetch() falls back to the next one.
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu | tr '\n' ' '
}

versions=""
for src in "${sources[@]}"; do
    v=$(source_versions "$src")
    if [ -z "$v" ]; then
        log "no source package '$src' known to apt: run scripts/install-deps.sh (it adds deb-src)"
        exit 1
    fi
    versions+="$src=$v; "
done
key=$( { cat "$0" "$toolchain"; echo "$versions"; x86_64-w64-mingw32-gcc-posix --version | head -n 1; } \
      | sha256sum | cut -c1-16)
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

log "building $versions into $prefix (first run only; a few minutes)"
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

fetch() {
    local v dsc
    for v in $(source_versions "$1"); do
        if (cd "$work" && apt-get source -q --download-only "$1=$v" >/dev/null 2>&1); then
            dsc=$(ls "$work"/"$1"_*.dsc | head -n 1)
            dpkg-source --no-check -x "$dsc" "$work/src-$1" >/dev/null
            echo "$1 $v" >>"$work/fetched.txt"
            echo "$work/src-$1"
            return 0
        fi
        log "$1 $v is listed but not served; trying an older version"
    done
    log "no version of the source package $1 could be fetched"
    return 1
}

# cmake_build NAME SOURCE [TARGET|-] ARGS...: configure, build (one target, or all), install.
cmake_build() {
    local name=$1 srcdir=$2 target=$3
    shift 3
    cmake -S "$srcdir" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/x86_64-w64-mingw32" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name-configure.log" \
        || { cat "$work/$name-configure.log" >&2; exit 1; }
    local only=()
    [ "$target" != - ] && only=(--target "$target")
    cmake --build "$work/build-$name" -j2 "${only[@]}" >"$work/$name-build.log" \
        || { tail -n 60 "$work/$name-build.log" >&2; exit 1; }
    [ "$target" = - ] && cmake --install "$work/build-$name" >/dev/null
    log "$name done ($SECONDS s since start)"
}

# zlib comes prebuilt from Debian's libz-mingw-w64-dev; copy it in so one prefix holds everything.
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$prefix/" 2>/dev/null || true
mkdir -p "$prefix/include" "$prefix/lib"
mv "$prefix"/z*.h "$prefix/include/" 2>/dev/null || true
cp /usr/x86_64-w64-mingw32/lib/libz.a "$prefix/lib/"

zstd_src=$(fetch libzstd)
cmake_build zstd "$zstd_src/build/cmake" - \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF

archive_src=$(fetch libarchive)
# Only the static library: libarchive's install would also build its DLL, doubling the time.
cmake_build libarchive "$archive_src" archive_static \
    -DENABLE_ZSTD=ON -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_ICONV=OFF -DENABLE_CNG=ON -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
cp "$archive_src/libarchive/archive.h" "$archive_src/libarchive/archive_entry.h" "$prefix/include/"
cp "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/"

# Only the library, static: HTTP/2 for libcurl (several transfers multiplexed on one connection).
# Its clock is GetTickCount64: with mingw-w64's clock_gettime also found, 1.52 refers to a
# fallback it did not compile.
nghttp2_src=$(fetch nghttp2)
cmake_build nghttp2 "$nghttp2_src" - \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF

curl_src=$(fetch curl)
cmake_build curl "$curl_src" - \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=ON \
    -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"

pugixml_src=$(fetch pugixml)
cmake_build pugixml "$pugixml_src" - -DPUGIXML_BUILD_TESTS=OFF

# Only libcrypto, for Ed25519 signatures: no TLS (libcurl uses Schannel), no assembly, no config
# file read at start and no loadable modules, so nothing on the player's machine changes what runs.
openssl_src=$(fetch openssl)
(
    cd "$openssl_src"
    ./Configure mingw64 no-shared no-asm no-tests no-engine no-dso no-module no-legacy no-deprecated \
        no-ssl no-tls no-dtls no-autoload-config no-ui-console \
        --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" >"$work/openssl-configure.log" 2>&1 \
        || { tail -n 40 "$work/openssl-configure.log" >&2; exit 1; }
    { make build_generated && make -j2 libcrypto.a; } >"$work/openssl-build.log" 2>&1 \
        || { tail -n 60 "$work/openssl-build.log" >&2; exit 1; }
    cp libcrypto.a "$prefix/lib/"
    cp -r include/openssl "$prefix/include/"
)
log "openssl done ($SECONDS s since start)"

cp "$work/fetched.txt" "$prefix/versions.txt"
touch "$prefix/.complete"
# Older builds (other keys) are never used again.
find "$cache_root" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
log "ready"
echo "$prefix"
