#!/usr/bin/python3
"""Pixel checks of the real window under Xvfb (Mesa's GL, so shader effects draw): documented solid
fills at documented coordinates, within 2 levels per channel. Text pixels are not compared.
The states the launcher only passes through (a download half done, a failed update, a sign-in in
progress) are shown by zarvo-window-shot, the same window with its model set.
Usage: pixels_e2e.py LAUNCHER WINDOW_SHOT (run inside xvfb-run)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import check, finish, on_login_page, pixel, screen, wait_for, window_origin  # noqa: E402

launcher, window_shot = sys.argv[1], sys.argv[2]


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def lerp(a, b, t):
    """The colour at t between a and b, each channel on its own, as "#rrggbb"."""
    a, b = rgb(a), rgb(b)
    return "#" + "".join(f"{round(x + (y - x) * t):02x}" for x, y in zip(a, b))


def check_colour(name, image, origin, x, y, expected):
    want = rgb(expected)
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
    time.sleep(0.5)  # the first field's focus transition
    image = screen()
    # The panel opens in the username field (no username remembered). The focus glow (#2d3748 at
    # 0.12) is painted over the box's body (#151515) and border (#4a5568).
    check_colour("input box with focus", image, origin, 340, 250, "#18191b")
    check_colour("focused input border", image, origin, 200, 211, "#465164")
    check_colour("input box without focus", image, origin, 340, 326, "#0d0d0d")
    check_colour("check box off", image, origin, 52, 356, "#0d0d0d")
    check_colour("check box border", image, origin, 44, 356, "#333333")
    subprocess.run(["xdotool", "mousemove", str(origin[0] + 340), str(origin[1] + 316), "click", "1"], check=True)
    time.sleep(0.5)
    image = screen()
    check_colour("clicked input box with focus", image, origin, 340, 326, "#18191b")
    check_colour("clicked input border", image, origin, 200, 287, "#465164")
    # Spaced capitals sit in the middle: the glyphs' bounds are centred within a pixel.
    for name, (left, top, right, bottom), middle, ink in (
            ("ZARVO", (400, 280, 900, 345), 650, 150), ("ONLINE", (400, 355, 900, 380), 650, 60),
            ("the title", (300, 6, 600, 26), 450, 40)):
        columns = [x for x in range(left, right) if any(
            max(pixel(image, origin[0] + x, origin[1] + y)) >= ink for y in range(top, bottom))]
        centre = (columns[0] + columns[-1] + 1) / 2 if columns else None
        check(f"{name} centred on {middle}: glyphs {columns[:1]}..{columns[-1:]}",
              centre is not None and abs(centre - middle) <= 1)
    check_colour("left input box without focus", image, origin, 340, 250, "#0d0d0d")
finally:
    process.kill()
    process.wait()
    subprocess.run(["rm", "-rf", work])


def near(got, want):
    return all(abs(a - b) <= 2 for a, b in zip(got, rgb(want)))


def find_row(image, origin, x, colour, top=40, bottom=560):
    """The first window row from top whose pixel at x is the colour (within 2 levels)."""
    for y in range(top, bottom):
        if near(pixel(image, origin[0] + x, origin[1] + y), colour):
            return y
    return None


def shown(*args):
    """The window shown by zarvo-window-shot in a state: (process, origin, screenshot), once the
    outline at the window's left edge is drawn."""
    shot = subprocess.Popen([window_shot, *args], env=env, stderr=subprocess.DEVNULL)
    where = window_origin(sync=True)
    drawn = wait_for(lambda: (lambda image: image if near(pixel(image, where[0], where[1] + 300), "#222222")
                              else None)(screen()), timeout=30)
    time.sleep(0.5)
    return shot, where, screen() if drawn else drawn


def hover(where, x, y):
    subprocess.run(["xdotool", "mousemove", str(where[0] + x), str(where[1] + y)], check=True)
    time.sleep(0.6)  # longer than the 200 ms and 220 ms transitions
    return screen()


def track_checks(progress, checks):
    shot, where, image = shown("--progress", str(progress))
    try:
        top = find_row(image, where, 100, "#2a2a2a")
        check(f"progress track found at {progress}", top is not None)
        if top is not None:
            checks(image, where, top + 6)
    finally:
        shot.kill()
        shot.wait()


# Half way: the fill is 133 of the 266-pixel track, its glow spills past its end inside the track.
def half_way(image, where, middle):
    check_colour("fill start", image, where, 45, middle, lerp("#059669", "#34d399", 1.5 / 133))
    check_colour("fill middle", image, where, 44 + 66, middle, lerp("#059669", "#34d399", 66.5 / 133))
    glow = pixel(image, where[0] + 44 + 134, where[1] + middle)
    check(f"glow just past the fill: {glow}", glow[1] >= glow[0] + 15)
    check_colour("track body beyond the glow", image, where, 44 + 133 + 30, middle, "#0d0d0d")
    check_colour("track border, right", image, where, 44 + 265, middle, "#2a2a2a")


# Past the end: the fill (399 wide) is cut at the inside of the border.
def past_end(image, where, middle):
    check_colour("clipped fill, last inner pixel", image, where, 44 + 264, middle,
                 lerp("#059669", "#34d399", 264.5 / 399))
    check_colour("border over the clipped fill", image, where, 44 + 265, middle, "#2a2a2a")
    beyond = pixel(image, where[0] + 44 + 267, where[1] + middle)
    check(f"nothing green past the track: {beyond}", beyond[1] <= beyond[0] + 3)


# The emblem panel with its pulse held at 1.0: panel 500 × 528 at window (400, 32), its background
# #111111 at the centre to #080808 at 70 % of the way to the corners.
def panel_background(x, y):
    distance = ((x - 250) ** 2 + (y - 264) ** 2) ** 0.5 / (((500 ** 2 + 528 ** 2) ** 0.5) / 2)
    return lerp("#111111", "#080808", min(1.0, distance / 0.7))


shot, where, image = shown("--glow", "1.0")
try:
    # Glow disc: 300 wide, centred 20 above the panel's middle; #2d3748, #1a202c at 40 %, transparent
    # at 100 % of the way to its corners, cut to its circle, at 0.15 × the pulse.
    px, py = 250 - 95, 244
    fraction = 95 / ((300 ** 2 * 2) ** 0.5 / 2)
    fade = (fraction - 0.4) / 0.6
    colour = lerp("#1a202c", "#000000", fade)
    want = lerp(panel_background(px, py), colour, 0.15 * (1 - fade))
    check_colour("glow disc", image, where, 400 + px, 32 + py, want)
    check_colour("outside the glow disc", image, where, 400 + 250, 32 + 244 - 152,
                 panel_background(250, 244 - 152))
    # The pulse draws in a window of its own laid exactly over the disc's square, input passing
    # through it to the launcher's window: the pixels above are that window's.
    launcher = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarvo Launcher$"],
                              capture_output=True, text=True, timeout=60).stdout.split()
    tree = subprocess.run(["xwininfo", "-children", "-id", launcher[0]], capture_output=True, text=True,
                          timeout=60).stdout if launcher else ""
    check(f"one pulse window over the disc: {tree.strip().splitlines()[-1:]}",
          "1 child:" in tree and '"Pulso del emblema"' in tree and "300x300+500+126" in tree)
    # Floor glow: a #2d3748 bar 220 × 4, 10 above the panel's bottom, with its shadow, all at 0.5.
    check_colour("floor glow bar", image, where, 400 + 250, 32 + 519, lerp(panel_background(250, 519), "#2d3748", 0.5))
    # The shadow, 12 lower, shows between the bar and the panel's bottom edge.
    below = pixel(image, where[0] + 400 + 250, where[1] + 32 + 526)
    check(f"floor glow shadow under the bar: {below}", below[2] >= rgb(panel_background(250, 526))[2] + 3)
    check_colour("no floor glow far to the side", image, where, 400 + 60, 32 + 519, panel_background(60, 519))
finally:
    shot.kill()
    shot.wait()

track_checks(0.5, half_way)
track_checks(1.5, past_end)

# The divider's fading end interpolates each channel: #222222 at 60 % to transparent at 100 %.
shot, where, image = shown("--progress", "0.5")
try:
    row = find_row(image, where, 44, "#3a3a3a")
    check("divider found", row is not None)
    if row is not None:
        for x in (44 + 220, 44 + 280):
            fade = 1 - ((x - 44 + 0.5) / 312 - 0.6) / 0.4
            under = pixel(image, where[0] + x, where[1] + row + 2)
            want = "#" + "".join(f"{round(0x22 * fade * fade + b * (1 - fade)):02x}" for b in under)
            check_colour("divider fading out", image, where, x, row, want)
finally:
    shot.kill()
    shot.wait()

# The retry button, idle then hovered: fill and border fade to the hover colours.
shot, where, image = shown("--sync-error", "--status", "Error")
try:
    top = find_row(image, where, 200, "#5c1919")
    check("retry button found", top is not None)
    if top is not None:
        at = 40.5 / 312
        check_colour("retry fill", image, where, 84, top + 8, lerp("#1a0707", "#2d1010", at))
        check_colour("retry border", image, where, 200, top, "#5c1919")
        image = hover(where, 200, top + 22)
        check_colour("retry fill hovered", image, where, 84, top + 8, lerp("#3b0f0f", "#5c1919", at))
        check_colour("retry border hovered", image, where, 200, top, "#f87171")
finally:
    shot.kill()
    shot.wait()

# The check box ticked: #2d3748 inside its #333333 border (the tick itself is text, not compared).
shot, where, image = shown("--page", "1", "--remember")
try:
    top = find_row(image, where, 50, "#333333", top=300)
    check("check box found", top is not None)
    if top is not None:
        check_colour("check box on", image, where, 46, top + 13, "#2d3748")
        check_colour("check box border, ticked", image, where, 44, top + 8, "#333333")
finally:
    shot.kill()
    shot.wait()

# The login button: idle, hovered (three stops), busy (and hovering changes nothing while busy).
for busy in (False, True):
    shot, where, image = shown("--page", "1", *(["--loading"] if busy else []))
    try:
        border = "#2d3748" if busy else "#4a5568"
        top = find_row(image, where, 200, border, top=300)
        check(f"login button found (busy {busy})", top is not None)
        if top is None:
            continue
        at = 40.5 / 312
        state = "busy" if busy else "idle"
        check_colour(f"login fill {state}", image, where, 84, top + 8, lerp("#1a202c", "#2d3748", at))
        check_colour(f"login border {state}", image, where, 200, top, border)
        image = hover(where, 200, top + 24)
        if busy:
            check_colour("login fill busy, hovered", image, where, 84, top + 8, lerp("#1a202c", "#2d3748", at))
            check_colour("login border busy, hovered", image, where, 200, top, "#2d3748")
        else:
            check_colour("login fill hovered", image, where, 84, top + 8, lerp("#2d3748", "#4a5568", at * 2))
            check_colour("login border hovered", image, where, 200, top, "#718096")
    finally:
        shot.kill()
        shot.wait()

finish()
