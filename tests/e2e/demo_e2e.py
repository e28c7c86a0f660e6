#!/usr/bin/python3
"""End to end under Xvfb: the demo (scripts/demo.sh) as a newcomer runs it. The demo launcher syncs
the signed demo content from zarvo-devserver, the test signs in with the demo account the script prints,
and the demo game reports its start with the token hidden. Afterwards no process of the demo
is left, and neither is its data root.
Usage: demo_e2e.py SOURCE_DIR BUILD_DIR (run inside xvfb-run)."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import (check, finish, on_login_page, screen, sign_in, use_spanish_keymap, wait_for,  # noqa: E402
                     window_origin)

source, build = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_", "QT_QPA"))}
env["ASAN_OPTIONS"] = "detect_leaks=0"


demo = None


def ours():
    """The demo's own processes still running: its process group (it runs in a session of its own),
    so launchers and servers that other people or suites run are never counted. An exited process
    not yet reaped does not count."""
    if demo is None:
        return []
    listing = subprocess.run(["ps", "-eo", "pid=,pgid=,stat="], capture_output=True, text=True).stdout
    return [pid for pid, group, state in (line.split()[:3] for line in listing.splitlines() if line.strip())
            if group == str(demo.pid) and not state.startswith("Z")]


use_spanish_keymap()
log_path = os.path.join(build, "demo_e2e.log")
with open(log_path, "wb") as log:
    demo = subprocess.Popen(["bash", os.path.join(source, "scripts", "demo.sh"), build], env=env,
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
try:
    def account():
        with open(log_path) as handle:
            found = re.search(r"sign in with username '([^']*)' and password '([^']*)'", handle.read())
        return found.groups() if found else None

    credentials = wait_for(account, timeout=120)
    check("the demo prints its account", credentials is not None)
    x, y = window_origin(sync=True)
    check("the demo content syncs and the login panel appears",
          wait_for(lambda: on_login_page(screen(), (x, y)), timeout=120))
    sign_in((x, y), *(credentials or ("demo", "zarvo-demo")))
    try:
        status = demo.wait(timeout=60)
    except subprocess.TimeoutExpired:
        status = None
    check("the demo ends with status 0 after the game starts", status == 0)
finally:
    if demo.poll() is None:
        demo.terminate()
        demo.wait()

with open(log_path, encoding="utf-8", errors="replace") as handle:
    output = handle.read()
# Packs and the client under their BLAKE3, the signature under the manifest's.
check("every pack, the signature and the client were served",
      '"GET /manifest" 200' in output and re.search(r'"GET /signatures/[0-9a-f]{64}\.sig" 200', output) and
      len(set(re.findall(r'"GET /objects/([0-9a-f]{64})" 200', output))) == 4)
with open(os.path.join(source, "scripts", "demo-keys", "zarvo-content.pub")) as handle:
    demo_key = handle.read().strip()
check("the demo content is signed", "signed: manifest.sig" in output)
check("the demo launcher checks the demo key's signature",
      f"[sync] the content manifest and the launcher feed must be signed by {demo_key}" in output
      and "rejecting the manifest" not in output)
check("the sign-in was accepted", '"POST /login" 200' in output)
check("the demo game started with four arguments",
      "Zarvo Online (demo game client) started with 4 arguments:" in output)
check("the token is hidden", re.search(r"--session-token=<hidden, 64 characters>", output) is not None)
check("the network settings follow", "--database=zarvo-server" in output)
# The game outlives the launcher by design, for the moment it takes to print.
left = wait_for(lambda: ours() == [], timeout=10)
check(f"no demo program is left: {ours()}", left)
demo_roots = re.findall(r"demo: making content in (\S+)", output)
check("the demo's folder is removed", demo_roots and not os.path.exists(demo_roots[0]))
finish()
