#!/usr/bin/python3
"""The tools' command lines as an operator meets them: each failure's exit status and message,
and zarvo-devserver's login answers and clean stop.
Usage: cli_test.py PUBLISH DEVSERVER"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xscreen import check, finish  # noqa: E402

publish, devserver = sys.argv[1], sys.argv[2]
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
work = tempfile.mkdtemp()


def run(*args):
    done = subprocess.run(list(args), capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, done.stderr.strip()


def expect(name, result, status, message):
    check(f"{name}: got {result}", result[0] == status and result[1].startswith(message))


packs = os.path.join(work, "packs")
os.makedirs(packs)
with open(os.path.join(packs, "a:b.pak"), "w") as handle:
    handle.write("x")
tree = os.path.join(work, "tree")
expect("--client alone", run(publish, "publish", "--packs", packs, "--out", tree, "--client", packs), 2,
       "zarvo-publish: --client needs --client-version and --executable")
expect("a pack name Windows cannot store", run(publish, "publish", "--packs", packs, "--out", tree), 1,
       "zarvo-publish: data pack name 'a:b.pak' holds ':': it must be a plain file name")
check("nothing published after a refusal", not os.path.exists(os.path.join(tree, "manifest")))
garbage = os.path.join(work, "garbage")
with open(garbage, "wb") as handle:
    handle.write(b"\x0a\xff")
status, message = run(publish, "inspect", garbage)
check(f"inspect of a damaged manifest: {message}", status == 1 and message.startswith("zarvo-publish: ") and
      "failed to decode Protobuf message" in message)

os.remove(os.path.join(packs, "a:b.pak"))
with open(os.path.join(packs, "a.pak"), "w") as handle:
    handle.write("x")
check("a valid publish", run(publish, "publish", "--packs", packs, "--out", tree)[0] == 0)
inspected = subprocess.run([publish, "inspect", os.path.join(tree, "manifest")], capture_output=True, text=True,
                           env=env).stdout
check("inspect shows the pack", "  - name: a.pak\n" in inspected)

expect("no account", run(devserver, "--root", tree), 2,
       "zarvo-devserver: give at least one account with --account or --accounts")
expect("no tree", run(devserver, "--root", os.path.join(work, "missing"), "--account", "a:b"), 2,
       f"zarvo-devserver: {os.path.join(work, 'missing')} is not a folder")
accounts = os.path.join(work, "accounts")
with open(accounts, "w") as handle:
    handle.write("broken\n")
expect("a broken accounts file", run(devserver, "--root", tree, "--accounts", accounts), 2,
       f"zarvo-devserver: {accounts}: line 1: an account must be written username:password")
taken = socket.socket()
taken.bind(("127.0.0.1", 0))
taken.listen()
port = taken.getsockname()[1]
expect("a port in use", run(devserver, "--root", tree, "--account", "a:b", "--port", str(port)), 1,
       f"zarvo-devserver: cannot listen on 127.0.0.1:{port}")
taken.close()

ready = os.path.join(work, "port")
server = subprocess.Popen([devserver, "--root", tree, "--port", "0", "--account", "ana:clave", "--ready-file", ready],
                          env=env, stderr=subprocess.PIPE, text=True)
try:
    for _ in range(100):
        if os.path.exists(ready):
            break
        time.sleep(0.1)
    url = f"http://127.0.0.1:{open(ready).read()}"

    def login(body):
        request = urllib.request.Request(url + "/login", data=body, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    status, body = login(json.dumps({"username": "ana", "password": "clave"}).encode())
    check("the account signs in", status == 200 and len(json.loads(body)["token"]) == 64)
    check("a wrong password is refused",
          login(json.dumps({"username": "ana", "password": "x"}).encode()) == (401, "Usuario o contraseña incorrectos"))
    check("a body that is not the login's is refused", login(b'{"username": 1}') == (400, "Solicitud inválida"))
    with urllib.request.urlopen(url + "/data/a.pak", timeout=10) as answer:
        check("packs are served", answer.read() == b"x")
finally:
    server.send_signal(signal.SIGTERM)
    status = server.wait(timeout=10)
    log = server.stderr.read()
check("SIGTERM stops the server with status 0", status == 0 and "zarvo-devserver: stopped" in log)
check("it says it is for demos only", "FOR DEMOS AND LOCAL TESTING ONLY" in log)
check("one line per request, no secrets", log.count('"POST /login"') == 3 and "clave" not in log)
subprocess.run(["rm", "-rf", work])
finish()
