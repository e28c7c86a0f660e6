#!/usr/bin/python3
"""The disk says no: write errors injected (strace) into manifest.pb.tmp, into a file being
unpacked and into the client record in staging; then, in a private mount namespace, a full disk
(a small tmpfs) during a pack download and during an unpack. Each failure must be a critical
error that records nothing new and keeps the installed client; a clean start afterwards must
complete. Usage: disk_faults.py SYNC_ONCE PUBLISH
(Run again by itself as "disk_faults.py --full-disk SYNC_ONCE URL1 URL2 WORK" inside unshare.)"""
import os
import pickle
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultlib import Content, check, finish, fresh, installed_as, serve, sync  # noqa: E402


def client_of(appdata):
    with open(os.path.join(appdata, "zarvo", "client", "bin", "game"), "rb") as handle:
        return handle.read()


def full_disk(sync_once, url1, url_big, work):
    """Inside the namespace: a 256 KiB tmpfs for a first install, then room for v1 but not the big
    client's unpack. Prints problems, one per line."""
    with open(os.path.join(work, "contents.pickle"), "rb") as handle:
        v1, big = pickle.load(handle)
    appdata = os.path.join(work, "tmpfs")
    os.makedirs(appdata, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", appdata], check=True)
    status, lines = sync(sync_once, url1, appdata)
    check("full disk during a pack download: a critical error", status != 0 and any(
        line.startswith("critical: ") and "No space left on device" in line for line in lines), str(lines))
    check("full disk during a pack download: nothing recorded",
          not os.path.exists(os.path.join(appdata, "zarvo", "data", "version.txt")))
    subprocess.run(["mount", "-o", "remount,size=4m", appdata], check=True)
    status, lines = sync(sync_once, url1, appdata)
    check("room again: the pass completes", status == 0 and installed_as(appdata, v1) == [], str(lines))
    status, lines = sync(sync_once, url_big, appdata)
    check("full disk during an unpack: a critical error that says so",
          status != 0 and any(line.startswith("critical: ") and "not enough free space in " in line
                              and " bytes needed, " in line for line in lines), str(lines))
    check("full disk during an unpack: the old client stays", client_of(appdata) == v1.client_files["bin/game"])
    leftovers = [name for name in os.listdir(os.path.join(appdata, "zarvo"))
                 if name.startswith(".zarvo") and not name.endswith(".lock")]
    check("full disk during an unpack: the space is given back", leftovers == [], str(leftovers))
    subprocess.run(["umount", appdata], check=False)
    finish()


if sys.argv[1] == "--full-disk":
    full_disk(*sys.argv[2:6])

sync_once, publish = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
try:
    v1 = Content(publish, os.path.join(work, "v1"), "1",
                 {"mundo.pak": os.urandom(300_000), "sonidos.pak": os.urandom(120_000)},
                 {"bin/game": b"#!/bin/sh\necho v1\n", "data/client.dat": os.urandom(90_000)})
    v2 = Content(publish, os.path.join(work, "v2"), "2",
                 {"mundo.pak": os.urandom(310_000), "sonidos.pak": v1.packs["sonidos.pak"]},
                 {"bin/game": b"#!/bin/sh\necho v2\n", "data/client.dat": os.urandom(95_000)})
    big = Content(publish, os.path.join(work, "big"), "3", dict(v1.packs),
                  {"bin/game": b"#!/bin/sh\necho big\n", "data/zeros.dat": bytes(8 << 20)})
    server1, url1 = serve(v1.tree)
    server2, url2 = serve(v2.tree)
    server3, url_big = serve(big.tree)
    installed_v1 = os.path.join(work, "installed-v1")
    status, lines = sync(sync_once, url1, installed_v1)
    check("v1 installs", status == 0 and installed_as(installed_v1, v1) == [], str(lines))

    # Write errors on one file each, injected where the file is written (EIO, as a failing disk).
    data = os.path.join(work, "run", "zarvo", "data")
    staging = os.path.join(work, "run", "zarvo", ".zarvo-client-staging")
    cases = [
        ("manifest.pb.tmp", None, os.path.join(data, "manifest.pb.tmp"), "critical: writing manifest: "),
        ("version.txt.tmp", None, os.path.join(data, "version.txt.tmp"), "critical: writing version.txt: "),
        ("a file being unpacked", installed_v1, os.path.join(staging, "data", "client.dat"), "critical: "),
        ("client.toml.tmp in staging", installed_v1, os.path.join(staging, "client.toml.tmp"),
         "critical: recording client: writing client.toml: "),
    ]
    for name, start, target, message in cases:
        appdata = os.path.join(work, "run")
        fresh(appdata)
        if start:
            shutil.copytree(start, appdata, dirs_exist_ok=True)
        url, content = (url2, v2) if start else (url1, v1)
        status, lines = sync(sync_once, url, appdata,
                             ["strace", "-f", "-qq", "-o", os.devnull, "-P", target, "-e", "trace=write,pwrite64",
                              "-e", "inject=write,pwrite64:error=EIO"])
        check(f"{name}: the pass fails with a critical error", status != 0 and any(
            line.startswith(message) for line in lines), str(lines))
        if start:
            check(f"{name}: the installed client stays", client_of(appdata) == v1.client_files["bin/game"])
            with open(os.path.join(appdata, "zarvo", "client", "client.toml")) as handle:
                check(f"{name}: its record stays", 'version = "client-1"' in handle.read())
        else:
            check(f"{name}: nothing recorded", not os.path.exists(os.path.join(data, "version.txt")))
        status, lines = sync(sync_once, url, appdata)
        check(f"{name}: a clean start completes", status == 0 and installed_as(appdata, content) == [],
              f"{lines} {installed_as(appdata, content)}")

    # A full disk needs a mount of its own: a private mount namespace, where the system allows one.
    with open(os.path.join(work, "contents.pickle"), "wb") as handle:
        pickle.dump((v1, big), handle)
    probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIPPED: full disk (no private mount namespace here: " + probe.stderr.decode().strip() + ")")
    else:
        inside = subprocess.run(["unshare", "-rm", sys.executable, "-B", os.path.abspath(__file__), "--full-disk",
                                 sync_once, url1, url_big, work], capture_output=True, text=True, timeout=300)
        sys.stderr.write(inside.stderr)
        check("full disk cases", inside.returncode == 0, inside.stdout)
    for server in (server1, server2, server3):
        server.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
