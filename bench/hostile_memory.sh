#!/usr/bin/env bash
# Peak memory against hostile answers from a local server on 127.0.0.1, next to what curl needs
# to take the same bytes to /dev/null in the same run:
#   - a 64 MiB manifest of 33.5 million empty pack records ("1a 00" repeated),
#   - a login answered with an endless 200 body, and with a 256 MiB 401 body.
# Usage: bench/hostile_memory.sh   (release build; not part of the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target zarvo-sync-bench >/dev/null
bench=build/bin/zarvo-sync-bench
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

/usr/bin/python3 -B - "$work/port" <<'PY' &
import http.server, sys
MANIFEST = b"\x1a\x00" * (32 << 20)
class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(MANIFEST)))
        self.end_headers()
        self.wfile.write(MANIFEST)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        endless = self.path.startswith("/endless")
        self.send_response(200 if endless else 401)
        self.send_header("Content-Length", str(1 << 40 if endless else 256 << 20))
        self.end_headers()
        chunk = b"x" * (1 << 20)
        try:
            for _ in range(1 << 20 if endless else 256):
                self.wfile.write(chunk)
        except OSError:
            pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
open(sys.argv[1], "w").write(str(server.server_port))
server.serve_forever()
PY
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")"

peak_kib() {  # the peak resident KiB of a command, from GNU time's report
    /usr/bin/env time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}
curl_kib=$(peak_kib curl -s -o /dev/null "$url/manifest")
read -r _ manifest_kib < <(APPDATA="$work/root" "$bench" pass "$url" "$url" 2>/dev/null || true)
read -r _ endless_kib < <("$bench" login "$url/endless" 2>/dev/null || true)
read -r _ large_kib < <("$bench" login "$url/large" 2>/dev/null || true)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "peak memory (MiB)        launcher   curl to /dev/null   ratio"
printf '64 MiB hostile manifest  %8d   %17d   %5s\n' $((manifest_kib / 1024)) $((curl_kib / 1024)) "$(ratio "$manifest_kib" "$curl_kib")"
printf 'endless 200 login body   %8d   %17d   %5s\n' $((endless_kib / 1024)) $((curl_kib / 1024)) "$(ratio "$endless_kib" "$curl_kib")"
printf '256 MiB 401 login body   %8d   %17d   %5s\n' $((large_kib / 1024)) $((curl_kib / 1024)) "$(ratio "$large_kib" "$curl_kib")"
