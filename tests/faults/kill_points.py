#!/usr/bin/python3
"""Kill-safety: a first install and an upgrade, each killed at every file-system step it takes
(renames, removals, folder creations, syncs to disk, taking the pass's lock: strace delivers
SIGKILL at the N-th such call), then started clean. The clean start must end with every pack matching, the right client
and its record, and none of the launcher's temporary names left behind.
Usage: kill_points.py SYNC_ONCE PUBLISH"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Content, check, finish, fresh, installed_as, serve, sync  # noqa: E402

sync_once, publish = sys.argv[1], sys.argv[2]
STEPS = "rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,mkdirat,fsync,fdatasync,flock"

work = tempfile.mkdtemp()
try:
    v1 = Content(publish, os.path.join(work, "v1"), "1",
                 {"mundo.pak": os.urandom(300_000), "sonidos.pak": os.urandom(120_000),
                  "viejo.pak": os.urandom(50_000)},
                 {"bin/game": b"#!/bin/sh\necho v1\n", "data/client.dat": os.urandom(90_000)})
    v2 = Content(publish, os.path.join(work, "v2"), "2",
                 {"mundo.pak": v1.packs["mundo.pak"], "sonidos.pak": os.urandom(130_000),
                  "nuevo.pak": os.urandom(40_000)},
                 {"bin/game": b"#!/bin/sh\necho v2\n", "data/client.dat": os.urandom(95_000),
                  "data/extra.dat": os.urandom(10_000)})
    server1, url1 = serve(v1.tree)
    server2, url2 = serve(v2.tree)

    # The installed v1, copied in before each upgrade.
    installed_v1 = os.path.join(work, "installed-v1")
    status, lines = sync(sync_once, url1, installed_v1)
    check("v1 installs", status == 0 and installed_as(installed_v1, v1) == [], str(lines))

    def steps_of(url, start):
        """The file-system steps the pass's main thread takes from `start`, in order, each as
        (system call, its occurrence): strace counts each call on its own."""
        appdata = os.path.join(work, "count")
        fresh(appdata)
        if start:
            shutil.copytree(start, appdata, dirs_exist_ok=True)
        log = os.path.join(work, "steps.log")
        status, lines = sync(sync_once, url, appdata, ["strace", "-f", "-qq", "-e", "trace=" + STEPS, "-o", log])
        check("the counting pass succeeds", status == 0, str(lines))
        calls = [re.match(r"^(\d+) +(\w+)\(", line) for line in open(log)]
        calls = [(found.group(1), found.group(2)) for found in calls if found]
        main = calls[0][0] if calls else None
        seen, steps = {}, []
        for pid, call in calls:
            if pid == main:
                seen[call] = seen.get(call, 0) + 1
                steps.append((call, seen[call]))
        return steps

    total = 0
    for name, url, start, content in (("first install", url1, None, v1), ("upgrade", url2, installed_v1, v2)):
        steps = steps_of(url, start)
        check(f"{name}: takes file-system steps", len(steps) >= 10, str(steps))
        for step, (call, occurrence) in enumerate(steps, 1):
            appdata = os.path.join(work, "run")
            fresh(appdata)
            if start:
                shutil.copytree(start, appdata, dirs_exist_ok=True)
            killed, _ = sync(sync_once, url, appdata,
                             ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                              f"inject={call}:signal=SIGKILL:when={occurrence}"])
            check(f"{name}: killed at step {step} ({call} #{occurrence})", killed == -9, str(killed))
            status, lines = sync(sync_once, url, appdata)
            problems = installed_as(appdata, content)
            check(f"{name}, killed at step {step} ({call} #{occurrence}): a clean start completes",
                  status == 0 and not problems, f"{lines} {problems}")
            total += 1
    check("at least 20 kill points", total >= 20, str(total))
    print(f"{total} kill points")
    server1.shutdown()
    server2.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
