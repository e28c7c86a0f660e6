#!/usr/bin/python3
"""The window read from outside through AT-SPI, as the Orca screen reader reads it (python3-pyatspi
on a session bus of the test's own, under Xvfb; accessibility switched on the way Orca does it,
through org.a11y.Status): while an update downloads, its status line and its progress bar's value
as they change; then on the login panel every control's role, name and state, the Tab order
through them, the check box's state as Space ticks it, and a typed password that never shows in
the tree.
Usage: atspi_e2e.py LAUNCHER SOURCE_DIR (run inside xvfb-run and dbus-run-session)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx  # noqa: E402
from content import make_site  # noqa: E402
from xscreen import check, finish, on_login_page, screen, wait_for, window_origin  # noqa: E402

import pyatspi  # noqa: E402

launcher, source = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
os.chmod(work, 0o755)
site, publish = make_site(work, source)
publish(3, 3, "1")
# 3 MiB at 256 KiB/s per pack: seconds of update to read.
url = nginx.start(work, site, "limit_rate 256k;")

# Switched on as Orca does: the session's accessibility status, not a variable of the program.
subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                "variant:boolean:true"], check=True, stdout=subprocess.DEVNULL)
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_", "QT_"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": url, "RELEASES_HOST": url,
            "ASAN_OPTIONS": "detect_leaks=0"})


def nodes():
    """Every accessible node of the launcher: (role, name, description, states, value, text)."""
    found = []

    def walk(node):
        states = {pyatspi.stateToString(s) for s in node.getState().getStates()}
        try:
            value = node.queryValue().currentValue
        except NotImplementedError:
            value = None
        try:
            text = node.queryText().getText(0, -1)
        except NotImplementedError:
            text = None
        found.append((node.getRoleName(), node.name, node.description, states, value, text))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child)

    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Zarvo Launcher":
            walk(app)
    return found


def named(role, name):
    return [n for n in nodes() if n[0] == role and n[1] == name]


def focused():
    return [(n[0], n[1] or n[2]) for n in nodes() if "focused" in n[3] and n[0] not in ("application", "frame")]


# What a screen reader hears besides the tree: every signal on the accessibility bus.
a11y_bus = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Bus.GetAddress"], check=True, capture_output=True, text=True).stdout.strip()
heard_path = os.path.join(work, "a11y-bus.log")
heard = open(heard_path, "w")
listener = subprocess.Popen(["dbus-monitor", "--address", a11y_bus, "type='signal'"], stdout=heard,
                            stderr=subprocess.DEVNULL)


def text_changes(since):
    """The texts of the TextChanged signals heard after byte `since` of the log."""
    heard.flush()
    time.sleep(0.3)
    with open(heard_path, errors="replace") as handle:
        handle.seek(since)
        blocks = handle.read().split("signal time=")
    return [block for block in blocks if "member=TextChanged" in block]


process = subprocess.Popen([launcher], env=env, stderr=subprocess.DEVNULL)
try:
    # While the update runs: the status line, and the bar with the percent as it grows.
    seen = []
    deadline = time.time() + 60
    while time.time() < deadline and not on_login_page(screen(), window_origin()):
        tree = nodes()
        bar = [n[2] for n in tree if n[0] == "progress bar" and n[1] == "Progreso de la actualización"]
        status = [n[1] for n in tree if n[0] == "label" and n[1].startswith("Descargando ")]
        if bar and status:
            seen.append((status[0], bar[0]))
        time.sleep(0.4)
    percents = [int(p.rstrip("%")) for _, p in seen if p.endswith("%")]
    check(f"the status line is read: {sorted({s for s, _ in seen})}", any(s.startswith("Descargando pack") for s, _ in seen))
    # The bar follows one pack after another (they download side by side, and a read of the tree
    # is not one instant): the percent grows within a pack, from its first reading to its last.
    per_pack = {}
    for status, percent in seen:
        if percent.endswith("%"):
            per_pack.setdefault(status, []).append(int(percent.rstrip("%")))
    check(f"the progress bar tells the percent as it grows: {percents[:3]}..{percents[-3:]}",
          len(set(percents)) >= 3 and any(p[-1] > p[0] for p in per_pack.values()))
    check("the login panel follows", wait_for(lambda: on_login_page(screen(), window_origin()), 120))
    time.sleep(0.6)
    tree = nodes()
    check("the username field: editable text named by its hint",
          any(n[0] == "text" and n[1] == "Introduce tu usuario" and "editable" in n[3] for n in tree))
    check("the password field: a password text described by its hint",
          any(n[0] == "password text" and n[2] == "Introduce tu contraseña" and "editable" in n[3] for n in tree))
    check("the check box, not ticked", any(n[0] == "check box" and n[1] == "Recordar usuario" and "checked" not in n[3]
                                            for n in tree))
    for name in ("Entrar al mundo", "Minimizar", "Cerrar"):
        check(f"the button '{name}'", any(n[0] == "push button" and n[1] == name for n in tree))

    # Tab order, from the username field where the panel opens.
    order = [focused()]
    for _ in range(6):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        time.sleep(0.4)
        order.append(focused())
    expected = [[("text", "Introduce tu usuario")], [("password text", "Introduce tu contraseña")],
                [("check box", "Recordar usuario")], [("push button", "Entrar al mundo")],
                [("push button", "Minimizar")], [("push button", "Cerrar")], [("text", "Introduce tu usuario")]]
    check(f"Tab goes through the controls in order: {order}", order == expected)

    # Space ticks the box; a password typed never shows.
    for _ in range(2):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        time.sleep(0.3)
    subprocess.run(["xdotool", "key", "space"], check=True)
    time.sleep(0.4)
    check("Space ticks the check box, and the reader hears it",
          any(n[0] == "check box" and "checked" in n[3] for n in nodes()))
    subprocess.run(["xdotool", "key", "shift+Tab"], check=True)
    time.sleep(0.3)
    heard.flush()
    before = os.path.getsize(heard_path)
    subprocess.run(["xdotool", "type", "--delay", "20", "secreto42"], check=True)
    time.sleep(0.4)
    tree = nodes()
    check("the password field has the focus", focused() == [("password text", "Introduce tu contraseña")])
    check(f"its text is never in the tree {[n for n in tree if 'secreto42' in ' '.join(str(x) for x in n)]}",
          all("secreto42" not in " ".join(str(x) for x in n) for n in tree))
    leaked = [block for block in text_changes(before) if any(f'string "{c}"' in block for c in "secreto42")]
    check(f"nor in what the bus carries while it is typed ({len(leaked)} text changes)", not leaked)
finally:
    process.kill()
    process.wait()
    listener.kill()
    nginx.stop(work)
    subprocess.run(["rm", "-rf", work])
finish()
