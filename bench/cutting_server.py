#!/usr/bin/python3
"""A static server for the resume benchmark: serves DIR on 127.0.0.1 with an ETag, honours
"Range: bytes=N-" behind a matching If-Range, and cuts the first answer for any .pak (or only for
paths ending in ONLY) at 90 % of its bytes. Each answer's body size goes to STATS, one line
"path bytes". Writes its port to PORT_FILE. Usage: cutting_server.py DIR PORT_FILE STATS [ONLY]"""
import http.server
import os
import sys

root, port_file, stats = sys.argv[1], sys.argv[2], sys.argv[3]
only = sys.argv[4] if len(sys.argv) > 4 else ".pak"
cut_done = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = os.path.join(root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        etag = f'"{size}-{int(os.path.getmtime(path))}"'
        first, status = 0, 200
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes=") and self.headers.get("If-Range", etag) == etag:
            first, status = int(wanted[6:].split("-")[0]), 206
        end = size
        if self.path.endswith(only) and self.path not in cut_done and status == 200:
            cut_done.add(self.path)
            end = size * 9 // 10
        self.send_response(status)
        self.send_header("ETag", etag)
        self.send_header("Content-Length", str(size - first))
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{size - 1}/{size}")
        self.end_headers()
        with open(path, "rb") as handle:
            handle.seek(first)
            left = end - first
            while left > 0:
                chunk = handle.read(min(1 << 20, left))
                self.wfile.write(chunk)
                left -= len(chunk)
        with open(stats, "a") as out:
            out.write(f"{self.path} {end - first}\n")
        if end < size:
            self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as handle:
    handle.write(str(server.server_port))
server.serve_forever()
