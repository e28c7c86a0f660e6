#!/usr/bin/env bash
# The whole flow on one machine: makes demo content (three data packs and a demo game client),
# publishes it with zarvo-publish signed by the demo key (scripts/demo-keys), serves it with zarvo-devserver on 127.0.0.1, and starts the
# demo launcher (the launcher trusting the demo key) against it with a throwaway data root. Ctrl-C or closing the window ends everything.
# Usage: scripts/demo.sh [BUILD_DIR]   (the folder holding bin/; default build, the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build}")/bin"
account="${ZARVO_DEMO_ACCOUNT:-demo:zarvo-demo}"

work="$(mktemp -d "${TMPDIR:-/tmp}/zarvo-demo.XXXXXX")"
server_pid=""
launcher_pid=""
cleanup() {
    [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: making content in $work"
mkdir -p "$work/packs" "$work/client/bin"
head -c $((8 << 20)) /dev/urandom > "$work/packs/mundo.pak"
head -c $((16 << 20)) /dev/urandom > "$work/packs/texturas.pak"
head -c $((32 << 20)) /dev/urandom > "$work/packs/sonidos.pak"
cp "$bin/zarvo-demo-game" "$work/client/bin/"
"$bin/zarvo-publish" publish --packs "$work/packs" --out "$work/tree" \
    --client "$work/client" --client-version 1.0.0 --executable bin/zarvo-demo-game \
    --sign-key scripts/demo-keys/zarvo-content.key

# Limited to 16 MiB/s so the progress bar can be seen moving on loopback.
"$bin/zarvo-devserver" --root "$work/tree" --port 0 --account "$account" --ready-file "$work/port" \
    --rate 16384 &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { echo "demo: the dev server did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "demo: the dev server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"

echo
echo "demo: sign in with username '${account%%:*}' and password '${account#*:}'"
echo
env -u GAME_EXECUTABLE APPDATA="$work/appdata" SYNC_URL="$url" RELEASES_HOST="$url" ZARVO_AUTH_URL="$url" \
    "$bin/zarvo-launcher-demo" &
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
# The game client outlives the launcher by design; give it a moment to print.
sleep 1
echo "demo: the launcher ended with status $status"
exit "$status"
