#!/usr/bin/python3
"""End to end under Xvfb: a second start of the launcher on the same data root brings the first
one's window to the front and ends with status 0, leaving one window; against a first launcher
that does not answer (stopped), the second says so in one line and ends, taking nothing away.
Usage: second_launcher_e2e.py LAUNCHER (run inside xvfb-run)."""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import check, finish, pixel, screen, wait_for, window_origin  # noqa: E402

launcher = sys.argv[1]
work = tempfile.mkdtemp(prefix="zarvo-second.")
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_QPA", "GAME_"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": "http://127.0.0.1:1",
            "RELEASES_HOST": "http://127.0.0.1:1", "ASAN_OPTIONS": "detect_leaks=0"})
TITLE_BAR = (200, 5)  # #0a0a0a on the launcher


def windows():
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarvo Launcher$"], capture_output=True,
                         text=True)
    return run.stdout.split()


def title_bar_shown(origin):
    r, g, b = pixel(screen(), origin[0] + TITLE_BAR[0], origin[1] + TITLE_BAR[1])
    return all(abs(channel - 10) <= 2 for channel in (r, g, b))


first = subprocess.Popen([launcher], env=env, stderr=subprocess.DEVNULL)
cover = None
try:
    origin = window_origin(sync=True)
    time.sleep(0.8)
    check("the first window is drawn", title_bar_shown(origin))
    # Another program's window over the launcher, as when the player switched away.
    cover = subprocess.Popen(["xmessage", "-bg", "white", "-geometry", f"900x560+{origin[0]}+{origin[1]}",
                              "cubre el launcher"], stderr=subprocess.DEVNULL)
    check("another window covers the launcher", wait_for(lambda: not title_bar_shown(origin), timeout=20))

    second = subprocess.run([launcher], env=env, capture_output=True, text=True, timeout=60)
    check(f"the second start ends with status 0 (got {second.returncode})", second.returncode == 0)
    check("it says where the launcher runs",
          "zarvo-launcher: another launcher runs for " + os.path.join(work, "appdata", "zarvo") +
          ": it was brought to the front" in second.stderr)
    check("the first window comes to the front", wait_for(lambda: title_bar_shown(origin), timeout=10))
    check(f"one launcher window: {windows()}", len(windows()) == 1)

    # A first launcher that does not answer: the second says so in one line and ends.
    first.send_signal(signal.SIGSTOP)
    started = time.time()
    stuck = subprocess.run([launcher], env=env, capture_output=True, text=True, timeout=60)
    lines = [line for line in stuck.stderr.splitlines() if line.startswith("zarvo-launcher:")]
    check(f"against a launcher that does not answer, one line and status 1: {stuck.returncode} {lines}",
          stuck.returncode == 1 and len(lines) == 1 and lines[0].startswith(
              "zarvo-launcher: fatal: another launcher is running for ") and "does not answer" in lines[0])
    check("it gives up within seconds", time.time() - started < 20)
    first.send_signal(signal.SIGCONT)
    check("the first launcher runs on", first.poll() is None)
    check("its lock file is still there", os.path.exists(os.path.join(work, "appdata", "zarvo", ".zarvo-launcher.lock")))
finally:
    if cover is not None:
        cover.kill()
        cover.wait()
    first.send_signal(signal.SIGCONT)
    first.kill()
    first.wait()
    subprocess.run(["rm", "-rf", work])
finish()
