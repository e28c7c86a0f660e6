"""What the end-to-end tests share: the tally of checks, and reading the X screen (the root
window's pixels and the launcher's place)."""
import subprocess
import sys
import time

_tally = {"passed": 0, "failed": 0}


def check(name, condition):
    """Counts one check; a failed one is named on standard error."""
    if condition:
        _tally["passed"] += 1
    else:
        _tally["failed"] += 1
        print(f"FAILED: {name}", file=sys.stderr)


def finish():
    """Prints the closing line the test runner reads and exits non-zero on any failure."""
    print(f"{_tally['passed']} passed, {_tally['failed']} failed")
    sys.exit(1 if _tally["failed"] else 0)


def screen():
    """The root window as (width, height, rgb bytes), from xwd through ImageMagick's PPM."""
    # A window that goes away during the capture fails it (BadDrawable): capture again.
    for _ in range(10):
        run = subprocess.run(["xwd", "-root", "-silent"], capture_output=True)
        if run.returncode == 0:
            break
        time.sleep(0.2)
    else:
        raise RuntimeError("xwd failed: " + run.stderr.decode("utf-8", "replace"))
    xwd = run.stdout
    ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd, check=True, capture_output=True).stdout
    # Header: "P6", width, height, maximum, each separated by white space, "#" comments allowed.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        if ppm[at:at + 1] == b"#":
            at = ppm.index(b"\n", at) + 1
            continue
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    return int(fields[1]), int(fields[2]), ppm[at + 1:]


def pixel(image, x, y):
    width, _, data = image
    at = (y * width + x) * 3
    return data[at], data[at + 1], data[at + 2]


def window_origin(sync=False):
    # Only the shown window: Qt also makes a hidden 1 x 1 one of the same name.
    command = ["xdotool", "search"] + (["--sync"] if sync else []) + ["--onlyvisible", "--name", "^Zarvo Launcher$",
                                                                     "getwindowgeometry", "--shell"]
    out = subprocess.run(command, capture_output=True, text=True, timeout=60).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values.get("X", 0)), int(values.get("Y", 0))


def on_login_page(image, origin):
    # The right end of the "Entrar al mundo" button: slate blue, where the update screen is black.
    r, g, b = pixel(image, origin[0] + 340, origin[1] + 405)
    return b >= 50 and b > r + 10


def use_spanish_keymap():
    """A Spanish keyboard, as a player's, set before the launcher starts (the X server runs with
    -noreset, or it would drop the keymap when setxkbmap disconnects): "ñ" then has a key of its
    own, where xdotool would otherwise remap a spare key for it at typing time, a change the
    launcher may see too late (and then drop the letter)."""
    subprocess.run(["setxkbmap", "es"], check=True)


def sign_in(origin, username, password):
    """Types into the login panel's two fields as a player would, then presses Enter there."""
    for (x, y), text in (((200, 233), username), ((200, 309), password)):
        subprocess.run(["xdotool", "mousemove", str(origin[0] + x), str(origin[1] + y), "click", "1"], check=True)
        time.sleep(0.3)  # let the field take the focus before typing
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def wait_for(what, timeout=90):
    """The first true result of what(), polled every half second, or None after the timeout."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = what()
        if result:
            return result
        time.sleep(0.5)
    return None
