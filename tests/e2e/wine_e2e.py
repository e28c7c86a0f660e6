#!/usr/bin/python3
"""End to end under Xvfb and Wine: the Windows demo launcher as a player with an accented name runs
it. Content for Windows (three packs and the Windows demo game in a ZIP) is published and served by
this machine's Linux tools; the launcher syncs it into the data root of a fresh Wine profile named
"José Muñoz", reaches the login panel, the test signs in, and the Windows demo game starts with the
token first and the three settings. The log file holds the run's lines and no secret. The Linux
demo launcher is shown the same content first, and the two windows are compared at fixed points.
Usage: wine_e2e.py LAUNCHER_EXE DEMO_GAME_EXE HOST_BIN SOURCE_DIR OUT_DIR (run inside xvfb-run)."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import (check, finish, on_login_page, pixel, screen, sign_in, use_spanish_keymap,  # noqa: E402
                     wait_for, window_origin)

launcher_exe, game_exe, host_bin, source, out = sys.argv[1:6]
wine = "/usr/lib/wine/wine64"
wineserver = "/usr/lib/wine/wineserver"
user = "José Muñoz"
password = "canario-Pw-5071"  # must never reach the log file


def pe_subsystem(path):
    """The Subsystem field of a PE32+ executable: 2 is a window program, 3 a console one."""
    with open(path, "rb") as handle:
        data = handle.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    return struct.unpack_from("<H", data, pe + 24 + 68)[0]


check("the launcher is a window program (PE subsystem GUI)", pe_subsystem(launcher_exe) == 2)

work = tempfile.mkdtemp(prefix="zarvo-wine-e2e.")
prefix = os.path.join(work, "wineprefix")

# Players get a signed program: the window runs from one, signed here with a throwaway certificate.
sys.path.insert(0, os.path.join(source, "scripts"))
import sign_windows  # noqa: E402

for command in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-subj",
                 "/CN=Zarvo Test Publisher", "-days", "2", "-addext", "extendedKeyUsage=codeSigning", "-out",
                 "signer.pem"],
                ["pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-passout", "pass:wine-Pw-3310",
                 "-out", "signer.pfx"]):
    subprocess.run(["openssl", *command], cwd=work, check=True, capture_output=True)
signed_exe = os.path.join(work, os.path.basename(launcher_exe))
check("the launcher is signed for the run", sign_windows.sign(
    launcher_exe, signed_exe, {"ZARVO_SIGN_PFX": os.path.join(work, "signer.pfx"),
                               "ZARVO_SIGN_PFX_PASSWORD": "wine-Pw-3310"}))
launcher_exe = signed_exe
data_root = os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming", "zarvo")
base_env = {k: v for k, v in os.environ.items()
            if not k.startswith(("ZARVO_", "GAME_", "QT_", "QSG_", "WINE", "APPDATA", "SYNC_URL", "RELEASES_HOST"))}
wine_env = dict(base_env, WINEPREFIX=prefix, WINEDEBUG="-all", USER=user, WINEDLLOVERRIDES="mscoree,mshtml=",
                QSG_RHI_BACKEND="opengl")
server = None
launcher = None


def stop_wine():
    """Ends every program of this test's own Wine prefix (and only that one)."""
    subprocess.run([wineserver, "-k"], env=wine_env, capture_output=True, timeout=60)


def crop(image, origin, path):
    """Writes the window's 900 x 560 pixels of the screen as a PNG."""
    width, height, data = image
    header = f"P6 {width} {height} 255\n".encode()
    subprocess.run(["convert", "ppm:-", "-crop", f"900x560+{origin[0]}+{origin[1]}", "+repage", path],
                   input=header + data, check=True)


def box_mean(image, origin, box):
    x0, y0, x1, y1 = box
    total, count = [0, 0, 0], 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            for i, value in enumerate(pixel(image, origin[0] + x, origin[1] + y)):
                total[i] += value
            count += 1
    return tuple(t / count for t in total)


# Window-relative boxes compared between the Linux and the Wine window: (name, box, tolerance).
# Solid fills must match closely; boxes holding text only on average (the two systems anti-alias
# glyphs differently).
UPDATE_POINTS = [
    ("title bar", (150, 2, 250, 8), 3),
    ("title text", (370, 8, 530, 22), 10),
    ("left panel", (20, 450, 380, 540), 4),
    ("panel split", (396, 100, 404, 500), 6),
    ("right panel", (420, 450, 880, 540), 4),
    ("emblem", (610, 180, 690, 260), 20),  # it pulses: compared loosely
    ("progress track, right end", (290, 324, 306, 332), 6),
]
LOGIN_POINTS = [
    ("title bar", (150, 2, 250, 8), 3),
    ("panel split", (396, 100, 404, 500), 6),
    ("focused input box", (300, 240, 350, 260), 4),
    ("input box", (300, 316, 350, 336), 4),
    ("login button", (300, 395, 350, 415), 6),
    ("emblem", (610, 180, 690, 260), 20),
]


PULSING = {"emblem"}


def pulse_frames(origin, count=12, step=0.15):
    """Wine frames over most of a pulse of the emblem: its phase when the single shot was taken is
    chance (the two windows start their pulse at different moments), so a pulsing box is held to
    the frame closest to the Linux one."""
    frames = []
    for _ in range(count):
        frames.append(screen())
        time.sleep(step)
    return frames


def compare(state, points, linux, linux_origin, wine_image, wine_origin, wine_frames=()):
    for name, box, tolerance in points:
        a = box_mean(linux, linux_origin, box)
        candidates = [wine_image] + (list(wine_frames) if name in PULSING else [])
        means = [box_mean(image, wine_origin, box) for image in candidates]
        b = min(means, key=lambda m: max(abs(x - y) for x, y in zip(a, m)))
        close = all(abs(x - y) <= tolerance for x, y in zip(a, b))
        check(f"{state}, {name}: Linux {tuple(round(v) for v in a)}, Wine {tuple(round(v) for v in b)}", close)


def shot_of_update_screen(origin):
    """The update screen once drawn: the title bar has its colour (the first frames come late)."""
    def drawn():
        image = screen()
        r, g, b = pixel(image, origin[0] + 200, origin[1] + 5)
        return image if (r, g, b) != (0, 0, 0) and max(r, g, b) <= 14 else None
    image = wait_for(drawn, timeout=60) or screen()
    time.sleep(0.5)  # the bar's first animation
    return screen()


try:
    use_spanish_keymap()
    # Content for Windows: three packs, the demo game in a ZIP, signed with the demo key.
    packs = os.path.join(work, "packs")
    client = os.path.join(work, "client", "bin")
    os.makedirs(packs)
    os.makedirs(client)
    for name, mib in (("mundo.pak", 4), ("texturas.pak", 6), ("sonidos.pak", 8)):
        with open(os.path.join(packs, name), "wb") as handle:
            handle.write(os.urandom(mib << 20))
    shutil.copy(game_exe, os.path.join(client, "zarvo-demo-game.exe"))
    tree = os.path.join(work, "tree")
    subprocess.run([os.path.join(host_bin, "zarvo-publish"), "publish", "--packs", packs, "--out", tree,
                    "--client", os.path.dirname(client), "--client-version", "1.0.0",
                    "--executable", "bin/zarvo-demo-game.exe", "--platform", "windows_x86_64", "--zip",
                    "--sign-key", os.path.join(source, "scripts", "demo-keys", "zarvo-content.key")],
                   check=True, capture_output=True)
    # Slow enough that the update screen is still under way when each window first draws: the
    # server limits each response, and the largest pack takes 8 s at this rate (a debug window
    # under the sanitizers can take seconds to draw; at 4 MiB/s it sometimes came up done).
    ready = os.path.join(work, "port")
    server_log = open(os.path.join(work, "server.log"), "wb")
    server = subprocess.Popen([os.path.join(host_bin, "zarvo-devserver"), "--root", tree, "--port", "0",
                               "--account", "demo:" + password, "--ready-file", ready, "--rate", "1024"],
                              stdout=server_log, stderr=subprocess.STDOUT)
    check("the dev server starts", wait_for(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 20))
    url = f"http://127.0.0.1:{open(ready).read().strip()}"
    endpoints = {"SYNC_URL": url, "RELEASES_HOST": url, "ZARVO_AUTH_URL": url}

    # The Linux window first: the same content (its release table has no Linux client, so the
    # launcher says so and goes on), pictures of the update screen and the login panel.
    linux_env = dict(base_env, APPDATA=os.path.join(work, "linux-appdata"), ASAN_OPTIONS="detect_leaks=0",
                     **endpoints)
    linux = subprocess.Popen([os.path.join(host_bin, "zarvo-launcher-demo")], env=linux_env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        linux_origin = window_origin(sync=True)
        linux_update = shot_of_update_screen(linux_origin)
        linux_login = wait_for(lambda: (lambda s: s if on_login_page(s, linux_origin) else None)(screen()), 120)
        time.sleep(0.6)  # the first field's focus transition
        linux_login = screen()
    finally:
        linux.kill()
        linux.wait()
    crop(linux_update, linux_origin, os.path.join(out, "linux-update.png"))
    crop(linux_login, linux_origin, os.path.join(out, "linux-login.png"))

    # A fresh Wine profile named after the player: an accented data root.
    boot = subprocess.run([wine, "wineboot", "--init"], env=wine_env, capture_output=True, timeout=300)
    check(f"Wine makes a fresh prefix (status {boot.returncode})", boot.returncode == 0)
    subprocess.run([wineserver, "-w"], env=wine_env, timeout=300)
    output_path = os.path.join(work, "wine-output.log")
    output = open(output_path, "wb")
    # The game has no console under the launcher: it writes what it was started with to a file.
    game_report_path = os.path.join(work, "game-report.txt")
    launcher = subprocess.Popen([wine, launcher_exe], stdout=output, stderr=subprocess.STDOUT,
                                env=dict(wine_env, ZARVO_DEMO_GAME_REPORT="Z:" + game_report_path.replace("/", "\\"),
                                         **endpoints))
    size = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zarvo Launcher$",
                           "getwindowgeometry"],
                          capture_output=True, text=True, timeout=180).stdout
    check(f"the window is 900 x 560: {size.strip()!r}", "Geometry: 900x560" in size)
    origin = window_origin(sync=True)
    wine_update = shot_of_update_screen(origin)
    crop(wine_update, origin, os.path.join(out, "wine-update.png"))
    compare("update screen", UPDATE_POINTS, linux_update, linux_origin, wine_update, origin, pulse_frames(origin))

    check("the packs sync and the login panel appears",
          wait_for(lambda: on_login_page(screen(), origin), timeout=180))
    time.sleep(0.6)
    wine_login = screen()
    crop(wine_login, origin, os.path.join(out, "wine-login.png"))
    compare("login panel", LOGIN_POINTS, linux_login, linux_origin, wine_login, origin, pulse_frames(origin))

    data = os.path.join(data_root, "data")
    check("the packs are in the accented data root",
          all(os.path.getsize(os.path.join(data, name)) == os.path.getsize(os.path.join(packs, name))
              for name in ("mundo.pak", "texturas.pak", "sonidos.pak")))
    record = os.path.join(data_root, "client", "client.toml")
    check("the Windows client is installed with its record",
          os.path.exists(record) and "bin/zarvo-demo-game.exe" in open(record, encoding="utf-8").read())

    sign_in(origin, "demo", password)
    try:
        status = launcher.wait(timeout=90)
    except subprocess.TimeoutExpired:
        status = None
    check(f"the launcher ends with status 0 after starting the game (got {status})", status == 0)

    def game_report():
        if not os.path.exists(game_report_path):
            return None
        text = open(game_report_path, encoding="utf-8", errors="replace").read()
        return text if "a real game would start here" in text else None

    report = wait_for(game_report, timeout=30) or ""
    started = re.search(r"started with (\d+) arguments:\n((?:  .*\n)+)", report)
    arguments = started.group(2).split("\n")[:-1] if started else []
    check(f"the Windows demo game starts with four arguments: {arguments}", len(arguments) == 4)
    check("the token comes first", arguments[:1] == ["  --session-token=<hidden, 64 characters>"])
    check("then the three settings", [a.split("=")[0].strip() for a in arguments[1:]]
          == ["--server-url", "--auth-url", "--database"])

    log_path = os.path.join(data_root, "logs", "launcher.log")
    log = open(log_path, encoding="utf-8").read() if os.path.exists(log_path) else ""
    demo_key = open(os.path.join(source, "scripts", "demo-keys", "zarvo-content.pub")).read().strip()
    check("the log file holds the run's lines with a UTC time",
          re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[sync\] the content manifest and the launcher feed "
                    r"must be signed by " + demo_key, log, re.M) is not None)
    # The taskbar button's progress: Wine's taskbar list takes the calls, or they fail once, said.
    taskbar_lines = log.count("[window] taskbar progress not shown: ")
    check(f"the taskbar progress calls succeed or are reported once ({taskbar_lines})", taskbar_lines <= 1)
    check("the log file holds no password", password not in log)
    check("the log file holds no Authorization header", "authorization" not in log.lower())
    # A 64-digit hex run other than the trusted key could be the token.
    check("the log file holds no token", set(re.findall(r"[0-9a-f]{64}", log)) <= {demo_key})
finally:
    if launcher is not None and launcher.poll() is None:
        launcher.kill()
    stop_wine()
    if server is not None:
        server.terminate()
        server.wait()
    shutil.rmtree(work, ignore_errors=True)
finish()
