#!/usr/bin/python3
"""End to end under Xvfb: sign in with the real zarvo-launcher against a local auth service on
127.0.0.1 and start a fake game (the argument recorder), three times: clicking into the fields
and pressing Enter; with the keyboard alone (Tab between the fields, Space on "Recordar usuario",
Enter on the button); and with the remembered username, typing only the password. Each time the
launcher starts the game with the token and ends with status 0. Neither the password nor the
token may be found in the data root or on standard error.
Usage: login_e2e.py LAUNCHER RECORDER (run inside xvfb-run)."""
import http.server
import json
import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xscreen import (check, finish, on_login_page, screen, sign_in, use_spanish_keymap, wait_for,  # noqa: E402
                     window_origin)

launcher, recorder = sys.argv[1], sys.argv[2]
password = "contraseña-" + secrets.token_hex(6)
token = "token-" + secrets.token_hex(12)
received = []



class Auth(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        received.append((self.path, dict(self.headers), body))
        credentials = json.loads(body)
        if credentials == {"username": "ana", "password": password}:
            answer, status = json.dumps({"token": token}).encode(), 200
        else:
            answer, status = b'{"error":"bad credentials"}', 401
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Auth)
threading.Thread(target=server.serve_forever, daemon=True).start()
work = tempfile.mkdtemp()
record = os.path.join(work, "game.txt")
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_QPA"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": "http://127.0.0.1:1",
            "RELEASES_HOST": "http://127.0.0.1:1", "ZARVO_AUTH_URL": f"http://127.0.0.1:{server.server_port}/",
            "GAME_EXECUTABLE": recorder, "ZARVO_RECORD_FILE": record, "ASAN_OPTIONS": "detect_leaks=0"})


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def sign_in_once(act):
    """Starts the launcher, waits for the login panel, lets act(origin) sign in, and returns the
    launcher's status, its standard error and the game's recorded arguments."""
    received.clear()
    if os.path.exists(record):
        os.remove(record)
    process = subprocess.Popen([launcher], env=env, stderr=subprocess.PIPE, cwd=work)
    try:
        x, y = window_origin(sync=True)
        # The unreachable sync server: 2 s of fallback message, then the login panel.
        check("the login panel appears", wait_for(lambda: on_login_page(screen(), (x, y)), timeout=60))
        time.sleep(0.3)  # the panel's first focus
        act((x, y))
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            status = None
        stderr = process.stderr.read().decode("utf-8", "replace")
    finally:
        if process.poll() is None:
            process.kill()
    for _ in range(100):
        if os.path.exists(record):
            break
        time.sleep(0.1)
    args = open(record).read().splitlines() if os.path.exists(record) else []
    return status, stderr, args


def sent_as_typed(what):
    ok = received and json.loads(received[0][2]) == {"username": "ana", "password": password}
    check(what, ok)
    if not ok:
        print("expected", password, "received", [r[2] for r in received], file=sys.stderr)


def secrets_on_disk():
    leaks = []
    for folder, _, files in os.walk(os.path.join(work, "appdata")):
        for name in files:
            if not os.path.isfile(os.path.join(folder, name)):
                continue  # the running launcher's socket
            content = open(os.path.join(folder, name), "rb").read()
            if password.encode() in content or token.encode() in content:
                leaks.append(name)
    return leaks


def session_file():
    with open(os.path.join(work, "appdata", "zarvo", "session.toml")) as handle:
        return handle.read()


use_spanish_keymap()
try:
    # With the mouse: username field, then the password field; Enter in the password field.
    status, stderr, args = sign_in_once(lambda origin: sign_in(origin, "ana", password))
    check("the launcher ends with status 0 after the launch", status == 0)
    check("the game got the token first", len(args) > 1 and args[1] == f"arg=--session-token={token}")
    check("then the network settings", args[2:] == ["arg=--server-url=https://maincloud.spacetimedb.com",
                                                   f"arg=--auth-url=http://127.0.0.1:{server.server_port}/",
                                                   "arg=--database=zarvo-server"])
    check("the game runs in the launcher's working directory", args[:1] == [f"cwd={work}"])
    check("one login request to /login", [r[0] for r in received] == ["/login"])
    sent_as_typed("the body as typed")
    check("no user agent", received and "User-Agent" not in received[0][1])
    check("no secret in the data root", secrets_on_disk() == [])
    # The walk above covers the log file too: it is there, with the run's lines.
    check("the log file holds the run", "[sync] " in open(os.path.join(work, "appdata", "zarvo", "logs",
                                                                     "launcher.log"), encoding="utf-8").read())
    check("no secret on standard error", password not in stderr and token not in stderr)
    check("the username is not remembered by default", 'remembered_username = ""' in session_file())

    # With the keyboard alone: the panel opens in the username field; Tab to the password, Tab
    # and Space tick "Recordar usuario", Tab and Enter press the button.
    def by_keyboard(origin):
        typed("ana")
        keys("Tab")
        typed(password)
        keys("Tab", "space", "Tab", "Return")

    status, stderr, args = sign_in_once(by_keyboard)
    check("Tab: the launcher ends with status 0", status == 0)
    sent_as_typed("Tab: username and password each in their own field")
    check("Tab: the game got the token", len(args) > 1 and args[1] == f"arg=--session-token={token}")
    check("Tab: the username is remembered", 'remembered_username = "ana"' in session_file())
    check("Tab: no secret in the data root", secrets_on_disk() == [])

    # The remembered username: the panel opens in the password field.
    def password_only(origin):
        typed(password)
        keys("Return")

    status, stderr, args = sign_in_once(password_only)
    check("remembered: the launcher ends with status 0", status == 0)
    sent_as_typed("remembered: the panel opened in the password field")
finally:
    server.shutdown()
    subprocess.run(["rm", "-rf", work])

finish()
