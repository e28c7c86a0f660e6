#!/usr/bin/python3
"""The real window at display scales of 100, 125, 150, 175 and 200 % (QT_SCALE_FACTOR), each on an
X server of its own (Xvfb, Mesa's GL): the window keeps its 900 x 560 logical size, fits the
screen (1366 x 768 at 125 %, a common laptop), its fills lie at the scaled points, its text is
centred where it is at 100 %, and a drag of the title bar moves it with the pointer.
Usage: scale_e2e.py LAUNCHER (each case runs under an xvfb-run of its own)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import check, finish, pixel, screen, wait_for  # noqa: E402

launcher = sys.argv[1]


def geometry():
    # The search can meet the window between its mapping and Qt's first configure, when asking for
    # its geometry fails: ask again until all four values come back.
    def ask():
        run = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zarvo Launcher$",
                              "getwindowgeometry", "--shell"], capture_output=True, text=True, timeout=60)
        values = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
        if all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        print(f"xdotool: {run.stderr.strip()!r}", file=sys.stderr)
        return None
    return wait_for(ask, 60) or (-1, -1, -1, -1)


def near(got, want, levels=2):
    return all(abs(a - int(want[i:i + 2], 16)) <= levels for a, i in zip(got, (1, 3, 5)))


def ink_centre(image, origin, box, ink):
    left, top, right, bottom = box
    columns = [x for x in range(left, right)
               if any(max(pixel(image, origin[0] + x, origin[1] + y)) >= ink for y in range(top, bottom))]
    return (columns[0] + columns[-1] + 1) / 2 if columns else None


CASES = ((1.0, (1280, 800)), (1.25, (1366, 768)), (1.5, (1920, 1200)), (1.75, (1920, 1200)), (2.0, (1920, 1200)))

if len(sys.argv) == 2:
    # Each scale on an X server of its own, of the case's screen size.
    failed = 0
    for scale, (screen_width, screen_height) in CASES:
        failed += subprocess.run(["xvfb-run", "-a", "-s", f"-noreset -screen 0 {screen_width}x{screen_height}x24",
                                  sys.executable, "-B", os.path.abspath(__file__), launcher, str(scale),
                                  str(screen_width), str(screen_height)]).returncode != 0
    sys.exit(1 if failed else 0)

scale, screen_width, screen_height = float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_QPA", "QT_SCALE"))}
# The sync server refuses at once: the update screen, then the login panel.
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": "http://127.0.0.1:1",
            "RELEASES_HOST": "http://127.0.0.1:1", "ASAN_OPTIONS": "detect_leaks=0", "QT_SCALE_FACTOR": str(scale)})
process = subprocess.Popen([launcher], env=env, stderr=subprocess.DEVNULL)
name = f"{round(scale * 100)} %"
try:
    x, y, width, height = geometry()
    check(f"{name}: the window is 900 x 560 logical ({width} x {height})",
          abs(width - 900 * scale) <= 1 and abs(height - 560 * scale) <= 1)
    check(f"{name}: it fits a {screen_width} x {screen_height} screen at ({x}, {y})",
          x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height)
    origin = (x, y)
    # Drawn once the title bar has its colour (the first frames come late under the sanitizers).
    title = (x + int(200 * scale), y + int(5 * scale))
    wait_for(lambda: near(pixel(screen(), *title), "#0a0a0a"), 60)
    time.sleep(0.5)
    image = screen()
    for what, at, colour in (("title bar", title, "#0a0a0a"),
                             ("outline, left edge", (x, y + int(300 * scale)), "#222222"),
                             ("outline, bottom edge", (x + int(200 * scale), y + height - 1), "#222222")):
        got = pixel(image, *at)
        check(f"{name}: {what} at {at}: #{got[0]:02x}{got[1]:02x}{got[2]:02x}, want {colour}", near(got, colour))

    # The login panel: the spaced capitals and the title stay centred, sharp at any scale.
    button = (x + int(340 * scale), y + int(405 * scale))
    wait_for(lambda: (lambda r, g, b: b >= 50 and b > r + 10)(*pixel(screen(), *button)), 60)
    time.sleep(0.6)
    image = screen()
    for what, box, middle, ink in (("ZARVO", (400, 280, 900, 345), 650, 150),
                                   ("the title", (300, 6, 600, 26), 450, 40)):
        centre = ink_centre(image, origin, tuple(int(v * scale) for v in box), ink)
        check(f"{name}: {what} centred on {middle * scale}: {centre}",
              centre is not None and abs(centre - middle * scale) <= 1 + scale)

    # A drag of the title bar moves the window by the pointer's distance, in screen pixels.
    grab = (x + int(250 * scale), y + int(12 * scale))
    subprocess.run(["xdotool", "mousemove", str(grab[0]), str(grab[1]), "mousedown", "1"], check=True)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(grab[0] - 6 * step), str(grab[1] + 4 * step)], check=True)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)
    moved = geometry()
    # Qt places a window at whole device-independent pixels: at a fractional scale the window lands
    # within a screen pixel of the pointer (1.5 px steps at 150 %), exactly at whole scales.
    slack = 0 if scale == int(scale) else 1
    check(f"{name}: a drag of (-60, 40) moves it from ({x}, {y}) to {moved[:2]}",
          abs(moved[0] - (x - 60)) <= slack and abs(moved[1] - (y + 40)) <= slack)
finally:
    process.kill()
    process.wait()
    subprocess.run(["rm", "-rf", work])
finish()
