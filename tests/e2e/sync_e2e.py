#!/usr/bin/python3
"""End to end under Xvfb: the real zarvo-launcher against content served by nginx on 127.0.0.1.
A first start downloads the packs and the client and reaches the login page; a pack with a wrong
digest leaves the red status with the retry button; after the server is fixed, the retry button
runs a new pass that ends on the login page. A listener on a private session bus hears the
progress the launcher gives the desktop's dock (com.canonical.Unity.LauncherEntry): the percent
as it grows, red on the error, cleared on the login page.
Usage: sync_e2e.py LAUNCHER SOURCE_DIR (run inside xvfb-run)."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx  # noqa: E402
from content import make_site  # noqa: E402
from xscreen import check, finish, on_login_page, pixel, screen, wait_for, window_origin  # noqa: E402

launcher, source = sys.argv[1], sys.argv[2]



def retry_button(image, origin):
    """Centre of the red retry button in the left panel, or None."""
    x = origin[0] + 60
    run_start, best = None, None
    for y in range(origin[1] + 40, origin[1] + 540):
        r, g, b = pixel(image, x, y)
        red = r >= 20 and r > 2 * g and r > 2 * b
        if red and run_start is None:
            run_start = y
        if not red and run_start is not None:
            if y - run_start >= 30:
                best = (origin[0] + 200, (run_start + y) // 2)
            run_start = None
    return best


work = tempfile.mkdtemp()
os.chmod(work, 0o755)
site, publish_content = make_site(work, source)


def publish(version, *extra):
    publish_content(2, 1, version, *extra)


publish("1")
# Slow enough for the progress to be seen between its first byte and its end.
url = nginx.start(work, site, "limit_rate 1m;")
# A session bus of the test's own, and a listener for the dock's signal on it.
bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
bus_address = bus.stdout.readline().strip()
monitor_log = open(os.path.join(work, "dbus-monitor.log"), "w")
monitor = subprocess.Popen(["dbus-monitor", "--address", bus_address,
                            "type='signal',interface='com.canonical.Unity.LauncherEntry'"], stdout=monitor_log)
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_", "QT_QPA"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": url, "RELEASES_HOST": url,
            "ASAN_OPTIONS": "detect_leaks=0", "DBUS_SESSION_BUS_ADDRESS": bus_address})


def dock_updates():
    """(percent, visible, urgent) of each Update signal heard so far, for zarvo-launcher.desktop."""
    monitor_log.flush()
    time.sleep(0.3)  # the last signal's way through the bus
    with open(os.path.join(work, "dbus-monitor.log")) as handle:
        blocks = handle.read().split("signal time=")
    updates = []
    for block in blocks:
        if "member=Update" not in block or 'string "application://zarvo-launcher.desktop"' not in block:
            continue
        percent = re.search(r'string "progress"\s+variant\s+double ([0-9.]+)', block)
        visible = re.search(r'string "progress-visible"\s+variant\s+boolean (\w+)', block)
        urgent = re.search(r'string "urgent"\s+variant\s+boolean (\w+)', block)
        if percent and visible and urgent:
            updates.append((round(float(percent.group(1)) * 100), visible.group(1) == "true", urgent.group(1) == "true"))
    return updates
data = os.path.join(work, "appdata", "zarvo", "data")


def manifest_requests():
    with open(os.path.join(work, "access.log")) as handle:
        return sum(1 for line in handle if "GET /manifest " in line)


def close(process):
    origin = window_origin()
    subprocess.run(["xdotool", "mousemove", str(origin[0] + 900 - 22), str(origin[1] + 16), "click", "1"])
    try:
        return process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        return None


try:
    # First start: everything is downloaded and the login page follows.
    first = subprocess.Popen([launcher], env=env, stderr=subprocess.PIPE)
    check("first start reaches the login page",
          wait_for(lambda: os.path.exists(os.path.join(data, "version.txt")) and
                   on_login_page(screen(), window_origin())))
    check("packs downloaded", all(os.path.exists(os.path.join(data, f"pack{i}.pak")) for i in range(2)))
    check("client installed", os.path.exists(os.path.join(work, "appdata", "zarvo", "client", "bin", "game")))
    with open(os.path.join(work, "appdata", "zarvo", "client", "client.toml")) as handle:
        check("client recorded", 'version = "client-1"' in handle.read())
    check("close ends with status 0", close(first) == 0)
    first_updates = dock_updates()
    shown = [percent for percent, visible, _ in first_updates if visible]
    # The window's bar follows the download shown (one pack after another, which may have run
    # side by side): the percent grows within a pack and can step back when the next one shows.
    check(f"the dock hears the percent grow: {shown}",
          len(shown) >= 2 and shown[0] < max(shown) and all(0 <= p <= 100 for p in shown))
    check("and cleared on the login page", bool(first_updates) and not first_updates[-1][1])

    # A pack with a wrong digest: red status and the retry button, no login page.
    publish("2", "bad")
    second = subprocess.Popen([launcher], env=env, stderr=subprocess.PIPE)
    button = wait_for(lambda: retry_button(screen(), window_origin()))
    check("a bad pack shows the retry button", button is not None)
    check("the dock shows the error", any(visible and urgent for _, visible, urgent in dock_updates()))
    check("the login page is not shown", not on_login_page(screen(), window_origin()))
    before = manifest_requests()

    # The server is fixed; the retry button runs a new pass that ends on the login page.
    publish("3")
    if button:
        subprocess.run(["xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1"])
    check("retry reaches the login page", wait_for(lambda: on_login_page(screen(), window_origin())))
    check("retry fetched the manifest again", manifest_requests() > before)
    with open(os.path.join(data, "version.txt")) as handle:
        check("the fixed content is recorded", handle.read() == "3")
    stderr = second.stderr
    check("close ends with status 0", close(second) == 0)
    check("the bad pack was reported", b"[sync] error (critical=true): checksum mismatch for 'pack0.pak'" in stderr.read())
finally:
    nginx.stop(work)
    monitor.kill()
    bus.kill()
    subprocess.run(["rm", "-rf", work])

finish()
