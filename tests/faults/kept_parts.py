#!/usr/bin/python3
"""What a start finds left by an earlier one, against a real server: a kept partial download and
its validator behind a server (or proxy) that refuses every ranged request, a validator far too
long to send, and links planted where the pass writes its partial and temporary files. Each start
must end with the right packs and client, and nothing outside the data root written.
Usage: kept_parts.py SYNC_ONCE PUBLISH"""
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Content, Quiet, check, finish, fresh, installed_as, sync  # noqa: E402

sync_once, publish = sys.argv[1], sys.argv[2]


class RefusesRanges(Quiet):
    """A static server that answers 403 to any ranged request (as some proxies and CDN edges do)."""

    def do_GET(self):
        if self.headers.get("Range"):
            self.send_error(403)
            return
        super().do_GET()


def serve_refusing(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(RefusesRanges, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}"


work = tempfile.mkdtemp()
try:
    content = Content(publish, os.path.join(work, "v1"), "1",
                      {"mundo.pak": os.urandom(400_000), "sonidos.pak": os.urandom(150_000)},
                      {"bin/game": b"#!/bin/sh\necho v1\n", "data/client.dat": os.urandom(50_000)})
    server, url = serve_refusing(content.tree)
    appdata = os.path.join(work, "run")
    data = os.path.join(appdata, "zarvo", "data")

    cases = {
        "a kept half and its validator": ("mundo.pak.download.validator", '"kept"'),
        "a validator of 9 KB": ("mundo.pak.download.validator", '"' + "v" * 9000 + '"'),
    }
    for name, (validator, text) in cases.items():
        fresh(appdata)
        os.makedirs(data)
        with open(os.path.join(data, "mundo.pak.download"), "wb") as handle:
            handle.write(content.packs["mundo.pak"][:200_000])
        with open(os.path.join(data, validator), "w") as handle:
            handle.write(text)
        status, lines = sync(sync_once, url, appdata)
        check(f"{name}, ranges refused: the start completes", status == 0, str(lines))
        check(f"{name}: the right packs and client", installed_as(appdata, content) == [],
              str(installed_as(appdata, content)))

    outside = os.path.join(work, "outside.txt")
    for planted in ("mundo.pak.download", "mundo.pak.download.validator", "manifest.pb.tmp", "version.txt.tmp"):
        fresh(appdata)
        os.makedirs(data)
        with open(outside, "w") as handle:
            handle.write("mine")
        os.symlink(outside, os.path.join(data, planted))
        status, lines = sync(sync_once, url, appdata)
        check(f"a link at {planted}: the start completes", status == 0, str(lines))
        with open(outside) as handle:
            check(f"a link at {planted}: what it points to is untouched", handle.read() == "mine")
        check(f"a link at {planted}: the right packs and client", installed_as(appdata, content) == [],
              str(installed_as(appdata, content)))
    server.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)
finish()
