#!/usr/bin/python3
"""A renderer that falls back, under Xvfb: with no OpenGL at all (Qt's X11 plugin told to use
neither GLX nor EGL: a machine without a working driver), the launcher's first window fails to
start its scene graph; the launcher records the software renderer in session.toml, says so in one
"[config]" line, starts again and draws its window. The next start draws with software at once.
A renderer the player set (QSG_RHI_BACKEND) is never overridden: its failure is fatal and says so.
Usage: renderer_e2e.py LAUNCHER (run inside xvfb-run)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import check, finish, on_login_page, screen, wait_for, window_origin  # noqa: E402

launcher = sys.argv[1]
work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_", "QSG_"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": "http://127.0.0.1:1",
            "RELEASES_HOST": "http://127.0.0.1:1", "ASAN_OPTIONS": "detect_leaks=0",
            "QT_XCB_GL_INTEGRATION": "none"})
settings = os.path.join(work, "appdata", "zarvo", "session.toml")
log = os.path.join(work, "appdata", "zarvo", "logs", "launcher.log")
line = "[config] the opengl renderer cannot draw the window (Failed to initialize graphics backend for OpenGL.): " \
       "starting again with software"


def read(path):
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def window_pids():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarvo Launcher$", "getwindowpid"],
                         capture_output=True, text=True).stdout
    return {int(pid) for pid in out.split()}


def end_launchers():
    for pid in window_pids():
        os.kill(pid, 9)
    wait_for(lambda: not window_pids(), 20)


try:
    first = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("the first process ends after starting the next", first.wait(timeout=60) == 0)
    check("software is recorded in session.toml", '[display]\nrenderer = "software"' in read(settings))
    drawn = wait_for(lambda: window_pids() and on_login_page(screen(), window_origin()), 90)
    check("the launcher started again draws its window, up to the login panel", bool(drawn))
    check(f"one line says why: {read(log).count(line)}", read(log).count(line) == 1)
    end_launchers()

    again = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drawn = wait_for(lambda: on_login_page(screen(), window_origin()), 90)
    check("the next start draws with software at once", bool(drawn) and again.poll() is None)
    check("and says nothing more about the renderer", read(log).count(line) == 1)
    again.kill()
    again.wait()
    end_launchers()

    # The player's own choice wins, even when it cannot draw.
    chosen = dict(env, APPDATA=os.path.join(work, "chosen"), QSG_RHI_BACKEND="opengl")
    ran = subprocess.run([launcher], env=chosen, capture_output=True, text=True, timeout=60)
    check(f"a failing renderer the player set is fatal ({ran.returncode})", ran.returncode == 1)
    check("and says so", "zarvo-launcher: fatal: the renderer set by QSG_RHI_BACKEND=opengl cannot draw the window: "
          in ran.stderr)
    check("nothing is recorded for it", "\nrenderer =" not in read(os.path.join(work, "chosen", "zarvo", "session.toml")))

    # A next renderer that cannot be recorded (a folder where session.toml goes) still reaches the
    # process started next: one fall-back, then a drawn window, no loop.
    stuck = dict(env, APPDATA=os.path.join(work, "stuck"))
    os.makedirs(os.path.join(work, "stuck", "zarvo", "session.toml"))
    stuck_log = os.path.join(work, "stuck", "zarvo", "logs", "launcher.log")
    first = subprocess.Popen([launcher], env=stuck, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("unrecorded: the first process ends after starting the next", first.wait(timeout=60) == 0)
    drawn = wait_for(lambda: window_pids() and on_login_page(screen(), window_origin()), 90)
    check("unrecorded: the next process draws with software", bool(drawn))
    time.sleep(2)
    check(f"unrecorded: one fall-back, no loop ({read(stuck_log).count(line)})", read(stuck_log).count(line) == 1
          and len(window_pids()) == 1)
    check("unrecorded: the settings that could not be written are said",
          "[config] the renderer was not saved: " in read(stuck_log))
finally:
    end_launchers()
    subprocess.run(["rm", "-rf", work])
finish()
