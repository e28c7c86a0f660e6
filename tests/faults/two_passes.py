#!/usr/bin/python3
"""Two sync passes started together on one data root (two launchers, a tool beside a launcher), as
separate processes, for a first install and for an upgrade, several times: one runs, the other
stops at once with "another update is running for {data root}", and the data root always ends with
the right packs and a whole client and its list. Usage: two_passes.py SYNC_ONCE PUBLISH"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Content, check, environment, finish, installed_as, serve  # noqa: E402

sync_once, publish = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
try:
    v1 = Content(publish, os.path.join(work, "v1"), "1",
                 {"mundo.pak": os.urandom(3 << 20), "sonidos.pak": os.urandom(2 << 20)},
                 {"bin/game": b"#!/bin/sh\necho v1\n", "data/client.dat": os.urandom(400_000)})
    v2 = Content(publish, os.path.join(work, "v2"), "2",
                 {"mundo.pak": v1.packs["mundo.pak"], "sonidos.pak": os.urandom(2 << 20)},
                 {"bin/game": b"#!/bin/sh\necho v2\n", "data/client.dat": os.urandom(400_000),
                  "data/extra.dat": os.urandom(10_000)})
    servers = [serve(v1.tree), serve(v2.tree)]
    refused = 0
    for round_ in range(4):
        appdata = os.path.join(work, f"round-{round_}")
        for content, (_, url) in zip((v1, v2), servers):
            passes = [subprocess.Popen([sync_once, url, url], env=environment(appdata), stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True) for _ in range(2)]
            outputs = [(p.wait(timeout=120), p.stdout.read()) for p in passes]
            root = os.path.join(appdata, "zarvo")
            for status, output in outputs:
                lock_error = f"critical: another update is running for {root}" in output
                refused += lock_error
                check(f"round {round_}, version {content.version}: each pass completes or stops at the lock",
                      status == 0 or lock_error, output)
            problems = installed_as(appdata, content)
            check(f"round {round_}, version {content.version}: the right packs and a whole client", problems == [],
                  str(problems))
    check("passes started together met the lock", refused > 0, str(refused))
    for server, _ in servers:
        server.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)
finish()
