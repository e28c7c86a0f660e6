#!/usr/bin/python3
"""Packs over https from nginx speaking HTTP/2: a first-start pass fetches the small ones as streams
of one connection, more at a time than HTTP/1.1 would allow, one larger than a transfer's buffer on
an HTTP/1.1 connection of its own (where pausing it for a slow disk slows the server down), and
installs each exactly.
Usage: http2_e2e.py SYNC_TOOL PUBLISH."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx  # noqa: E402

sync_tool, publish = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
os.chmod(work, 0o755)
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


try:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                    "-keyout", f"{work}/key.pem", "-out", f"{work}/cert.pem"],
                   check=True, capture_output=True)
    packs = os.path.join(work, "packs")
    os.makedirs(packs)
    contents = {f"p{i:02}.pak": os.urandom(256 << 10) for i in range(12)}
    contents["large.pak"] = os.urandom((4 << 20) + 4096)
    for name, data in contents.items():
        with open(os.path.join(packs, name), "wb") as handle:
            handle.write(data)
    tree = os.path.join(work, "tree")
    subprocess.run([publish, "publish", "--packs", packs, "--out", tree, "--version", "1"],
                   check=True, stdout=subprocess.DEVNULL)

    # Slow answers (512 KiB/s each), so that transfers of the pass overlap whenever it runs them
    # side by side; the log tells each request's connection, protocol, end and duration.
    url = nginx.start(work, tree, extra=f"ssl_certificate {work}/cert.pem; ssl_certificate_key {work}/key.pem; "
                      "limit_rate 512k;", listen="ssl http2",
                      log_format="$connection $server_protocol $msec $request_time $uri")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_"))}
        env.update({"APPDATA": os.path.join(work, "appdata"), "ZARVO_CLIENT_DIR": os.path.join(work, "client"),
                    "SSL_CERT_FILE": os.path.join(work, "cert.pem"), "ASAN_OPTIONS": "detect_leaks=0"})
        ran = subprocess.run([sync_tool, "pass", url, url], env=env, capture_output=True, text=True, timeout=120)
        check("the pass completes over https", ran.returncode == 0)
        if ran.returncode != 0:
            print(ran.stdout, ran.stderr)
    finally:
        nginx.stop(work)

    data = os.path.join(work, "appdata", "zarvo", "data")
    check("every pack installed exactly", all(
        os.path.exists(os.path.join(data, name)) and open(os.path.join(data, name), "rb").read() == content
        for name, content in contents.items()))
    requests = []
    with open(os.path.join(work, "access.log")) as log:
        for line in log:
            connection, protocol, end, duration, uri = line.split()
            # Packs are served under their BLAKE3: "/objects/{digest}".
            if uri.startswith("/objects/") and not uri.endswith(".chunks"):
                requests.append((connection, protocol, float(end) - float(duration), float(end)))
    check("each pack asked for once", len(requests) == len(contents))
    streams = [request for request in requests if request[1] == "HTTP/2.0"]
    check("the large pack over HTTP/1.1, the others over HTTP/2",
          [protocol for _, protocol, _, _ in requests if protocol != "HTTP/2.0"] == ["HTTP/1.1"] and
          len(streams) == len(contents) - 1)
    check("the small ones on one connection", len({connection for connection, _, _, _ in streams}) == 1)
    # Streams in flight together: some request began before another had ended.
    spans = sorted((start, end) for _, _, start, end in streams)
    # Small packs are not held to six at a time as over HTTP/1.1: all twelve go out together.
    most = max(sum(1 for start, end in spans if start <= moment < end) for moment, _ in spans)
    check(f"more than six streams at once ({most})", most > 6)
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
