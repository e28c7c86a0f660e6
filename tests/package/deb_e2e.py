#!/usr/bin/python3
"""The Debian package as a player gets it: lintian finds no error, its fields are right, and the
launcher unpacked from it alone (no build tree on its paths) comes up under Xvfb against the dev
server, syncs a pack and reaches the login panel.
Usage: deb_e2e.py DEB HOST_BIN SOURCE_DIR (run inside xvfb-run)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xscreen import check, finish, on_login_page, screen, wait_for, window_origin  # noqa: E402

deb, host_bin, source = sys.argv[1:4]
version = re.search(r"zarvo-launcher_([^_]+)_amd64\.deb$", deb).group(1)

lint = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True, text=True)
errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
check(f"lintian finds no error: {errors}", errors == [] and lint.returncode in (0, 1))
for line in lint.stdout.splitlines():
    print("lintian:", line)

fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True, check=True).stdout
check("Package and Version", "Package: zarvo-launcher\n" in fields and f"Version: {version}\n" in fields)
depends = re.search(r"^Depends: (.*)$", fields, re.M)
depends = depends.group(1) if depends else ""
for needed in ("libqt6quick6", "libcurl4", "qml6-module-qtquick", "qml6-module-qtquick-window",
               "qml6-module-qt5compat-graphicaleffects", "qt6-qpa-plugins", "fonts-inter"):
    check(f"Depends names {needed}: {depends}", needed in depends)

work = tempfile.mkdtemp(prefix="zarvo-deb.")
launcher = None
server = None
try:
    root = os.path.join(work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    for path in ("./usr/bin/zarvo-launcher", "./usr/share/applications/zarvo-launcher.desktop",
                 "./usr/share/icons/hicolor/48x48/apps/zarvo-launcher.png",
                 "./usr/share/icons/hicolor/128x128/apps/zarvo-launcher.png",
                 "./usr/share/icons/hicolor/256x256/apps/zarvo-launcher.png",
                 "./usr/share/icons/hicolor/scalable/apps/zarvo-launcher.svg",
                 "./usr/share/metainfo/online.zarvo.Launcher.metainfo.xml",
                 "./usr/share/doc/zarvo-launcher/copyright"):
        check(f"the package holds {path}", path in listing)
    program = os.path.join(root, "usr", "bin", "zarvo-launcher")
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True).stdout
    check("no RPATH or RUNPATH into a build tree", "RPATH" not in dynamic and "RUNPATH" not in dynamic)
    metainfo = os.path.join(root, "usr/share/metainfo/online.zarvo.Launcher.metainfo.xml")
    valid = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(f"AppStream metadata validates: {valid.stdout}", valid.returncode == 0)
    desktop = subprocess.run(["desktop-file-validate", os.path.join(root, "usr/share/applications/zarvo-launcher.desktop")],
                             capture_output=True, text=True) if shutil.which("desktop-file-validate") else None
    if desktop is not None:
        check(f"the desktop entry validates: {desktop.stdout}", desktop.returncode == 0)

    # One pack and no client for this platform, published and served by the Linux tools.
    packs = os.path.join(work, "packs")
    os.makedirs(packs)
    with open(os.path.join(packs, "mundo.pak"), "wb") as handle:
        handle.write(os.urandom(1 << 20))
    tree = os.path.join(work, "tree")
    subprocess.run([os.path.join(host_bin, "zarvo-publish"), "publish", "--packs", packs, "--out", tree],
                   check=True, capture_output=True)
    ready = os.path.join(work, "port")
    server = subprocess.Popen([os.path.join(host_bin, "zarvo-devserver"), "--root", tree, "--port", "0",
                               "--account", "ana:secreto", "--ready-file", ready],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("the dev server starts", wait_for(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 20))
    url = f"http://127.0.0.1:{open(ready).read().strip()}"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_", "GAME_", "LD_"))}
    env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": url, "RELEASES_HOST": url})
    # Run from an empty folder, with the package's own files only.
    empty = os.path.join(work, "cwd")
    os.makedirs(empty)
    launcher = subprocess.Popen([program], env=env, cwd=empty, stderr=subprocess.PIPE, text=True)
    origin = window_origin(sync=True)
    check("the packaged launcher reaches the login panel", wait_for(lambda: on_login_page(screen(), origin), 90))
    synced = os.path.join(work, "appdata", "zarvo", "data", "mundo.pak")
    check("and synced the pack", os.path.exists(synced) and os.path.getsize(synced) == 1 << 20)
    check("it wrote its settings", os.path.exists(os.path.join(work, "appdata", "zarvo", "session.toml")))

    # Without a display: the usual one fatal line.
    headless = dict(env, DISPLAY="", WAYLAND_DISPLAY="")
    alone = subprocess.run([program], env=dict(headless, APPDATA=os.path.join(work, "appdata2")), cwd=empty,
                           capture_output=True, text=True, timeout=60)
    fatal = [line for line in alone.stderr.splitlines() if line.startswith("zarvo-launcher: fatal: ")]
    check(f"no display: one fatal line and status 1 ({alone.returncode}, {fatal})",
          alone.returncode == 1 and len(fatal) == 1)
finally:
    if launcher is not None:
        launcher.kill()
        launcher.wait()
    if server is not None:
        server.terminate()
        server.wait()
    shutil.rmtree(work, ignore_errors=True)
finish()
