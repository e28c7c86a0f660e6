#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the tools and CI need.
# Idempotent: packages already installed are skipped, and nothing runs when none is missing.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git
    # window layer
    qt6-base-dev qt6-declarative-dev qt6-declarative-private-dev qt6-5compat-dev qt6-qpa-plugins
    qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtqml-workerscript
    qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects qml6-module-qttest
    # the Windows build takes Qt's host tools from here: the shader baker among them
    qt6-shadertools-dev qt6-shader-baker
    libgl-dev
    # core libraries
    libtomlplusplus-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libzstd-dev libarchive-dev
    librust-blake3-dev libpugixml-dev libcli11-dev
    # text: a UI family with real weights 600, 700 and 800 (the symbols come from DejaVu)
    fonts-inter fonts-dejavu-core
    # tests: frameworks, local servers, reference tools that make fixtures
    libgtest-dev libgmock-dev googletest libcpp-httplib-dev xvfb xauth xdotool x11-utils x11-xkb-utils
    libgl1-mesa-dri protobuf-compiler python3-protobuf zstd zip unzip libarchive-tools tar gzip
    b3sum openssl nginx imagemagick x11-apps time
    # proxy tests: a real HTTP proxy between the launcher and its hosts
    squid
    # the taskbar test: a private session bus and a listener on it
    dbus-daemon dbus-bin
    # the screen reader test: the window read through AT-SPI, as Orca reads it
    at-spi2-core python3-pyatspi
    # push tests: an independent S3 client, whose botocore also checks our requests' signatures
    awscli
    # push tests: what the second S3 implementation (moto's server, scripts/moto) runs on
    python3-boto3 python3-botocore python3-flask python3-flask-cors python3-werkzeug python3-jinja2
    python3-requests python3-responses python3-xmltodict python3-antlr4 python3-cryptography
    python3-dateutil
    # fault tests: kills and write errors at chosen system calls, a small private tmpfs
    strace util-linux
    # fuzzing (libFuzzer)
    clang libclang-rt-14-dev
    # Windows lane: cross compiler and Wine; Authenticode signing of the program
    g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev dpkg-dev osslsigncode
    # ...with a key on a PKCS#11 token (the engine osslsigncode loads; SoftHSM stands in for the token)
    libengine-pkcs11-openssl softhsm2
    # the launcher's apt repository: its indexes, its signature
    apt-utils gnupg
    # ...installed and upgraded in a clean Debian root of the test's own (scripts/debian_root.sh)
    mmdebstrap
    # lint
    clang-format clang-tidy
    # the Debian package: its checks
    lintian appstream fakeroot
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# The Windows lane cross-builds its libraries from Debian's source packages (scripts/windows-deps.sh):
# add a deb-src entry for the same archive and suites as the binary one, once.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zarvo-deb-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zarvo-deb-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update -q
fi

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The S3-compatible store of the push tests (s3rver, from npm with the machine's Node.js), at the
# versions and digests scripts/s3rver/package-lock.json pins, in a cache outside the checkout
# keyed by that lock: installed once, never again while the lock stays the same.
bash "$(dirname "$0")/s3rver/install.sh" >/dev/null
# The second S3 implementation of the push tests: Debian's moto, unpacked into a cache the same way.
bash "$(dirname "$0")/moto/install.sh" >/dev/null
