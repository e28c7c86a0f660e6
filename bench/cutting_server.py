#!/usr/bin/python3
"""A static server for the resume benchmark: serves DIR on 127.0.0.1 with an ETag, honours
"Range: bytes=N-" behind a matching If-Range, and cuts the first answer for any .pak (or only for
packs whose path ends in ONLY) at 90 % of its bytes. A pack served as an object ("objects/{BLAKE3}",
the same file as "data/{name}") counts as its pack's path. Each answer's body size goes to STATS,
one line "path bytes" (a pack's path as "…/data/{name}"). Writes its port to PORT_FILE.
Usage: cutting_server.py DIR PORT_FILE STATS [ONLY]"""
import http.server
import os
import sys

root, port_file, stats = sys.argv[1], sys.argv[2], sys.argv[3]
only = sys.argv[4] if len(sys.argv) > 4 else ".pak"
cut_done = set()


def pack_path(url_path, file):
    """The pack an object is, as ".../data/{name}" (the same file), or the path as it is."""
    head, _, name = url_path.rpartition("/objects/")
    if not head and not url_path.startswith("/objects/") or name.endswith(".chunks") or "/" in name:
        return url_path
    data = os.path.join(root, head.lstrip("/"), "data")
    for entry in os.scandir(data) if os.path.isdir(data) else ():
        if entry.is_file() and os.path.samefile(entry.path, file):
            return f"{head}/data/{entry.name}"
    return url_path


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
        pack = pack_path(self.path, path)
        if pack.endswith(only) and pack not in cut_done and status == 200:
            cut_done.add(pack)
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
            out.write(f"{pack} {end - first}\n")
        if end < size:
            self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as handle:
    handle.write(str(server.server_port))
server.serve_forever()
