#!/usr/bin/python3
"""Pixel checks of the real window under Xvfb (Mesa's GL, so shader effects draw): documented solid
fills at documented coordinates, within 2 levels per channel. Text pixels are not compared.
Usage: pixels_e2e.py LAUNCHER (run inside xvfb-run)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import check, finish, on_login_page, pixel, screen, wait_for, window_origin  # noqa: E402

launcher = sys.argv[1]


def check_colour(name, image, origin, x, y, expected):
    want = tuple(int(expected[i:i + 2], 16) for i in (1, 3, 5))
    got = pixel(image, origin[0] + x, origin[1] + y)
    check(f"{name} at ({x}, {y}): got #{got[0]:02x}{got[1]:02x}{got[2]:02x}, want {expected}",
          all(abs(a - b) <= 2 for a, b in zip(got, want)))


work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_QPA"))}
# The sync server refuses at once: the update screen for 2 s, then the login panel.
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": "http://127.0.0.1:1",
            "RELEASES_HOST": "http://127.0.0.1:1", "ASAN_OPTIONS": "detect_leaks=0"})
process = subprocess.Popen([launcher], env=env, stderr=subprocess.DEVNULL)
try:
    origin = window_origin(sync=True)
    time.sleep(0.8)
    image = screen()
    check_colour("title bar", image, origin, 200, 5, "#0a0a0a")
    check_colour("outline, left edge", image, origin, 0, 300, "#222222")
    check_colour("outline, bottom edge", image, origin, 200, 559, "#222222")
    check_colour("cross, top left, horizontal", image, origin, 400 + 30, 32 + 20, "#222222")
    check_colour("cross, top right, vertical", image, origin, 900 - 38, 32 + 10, "#222222")
    check_colour("cross, bottom left, horizontal", image, origin, 400 + 40, 560 - 21, "#222222")

    image = wait_for(lambda: (lambda shot: shot if on_login_page(shot, origin) else None)(screen()), timeout=60)
    if image is None:
        image = screen()
    check_colour("input box without focus", image, origin, 340, 250, "#0d0d0d")
    check_colour("check box off", image, origin, 52, 356, "#0d0d0d")
    check_colour("check box border", image, origin, 44, 356, "#333333")
    subprocess.run(["xdotool", "mousemove", str(origin[0] + 340), str(origin[1] + 240), "click", "1"], check=True)
    time.sleep(0.5)
    image = screen()
    check_colour("input box with focus", image, origin, 340, 250, "#151515")
    check_colour("focused input border", image, origin, 200, 211, "#4a5568")
finally:
    process.kill()
    subprocess.run(["rm", "-rf", work])

finish()
