#!/usr/bin/python3
"""The launcher's requests through a real proxy (Debian's squid, caching nothing, its access log
read to prove the traffic went through it): a pass over https with HTTP/2 and over http, a delta,
a resume after a cut, a sign-in over https, credentials right and wrong, no_proxy, a proxy that
cannot be reached. Whatever the proxy says, the player's text never holds its password, a token
or a status no server sent.
Usage: proxy_e2e.py SYNC_TOOL PUBLISH SOURCE_DIR."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx  # noqa: E402
import squid  # noqa: E402

sync_tool, publish, source = sys.argv[1], sys.argv[2], sys.argv[3]
work = tempfile.mkdtemp()
os.chmod(work, 0o755)
failures = []
PASSWORD = "s3cret-pw"
TOKEN = "tok-9f1c2e"


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)
        if detail:
            print(detail)


def run(args, env, timeout=120):
    return subprocess.run([sync_tool] + args, env=env, capture_output=True, text=True, timeout=timeout)


def environment(root, **proxies):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZARVO_", "GAME_")) and k.lower() not in
           ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env.update({"APPDATA": os.path.join(work, root), "ZARVO_CLIENT_DIR": os.path.join(work, root, "client"),
                "SSL_CERT_FILE": os.path.join(work, "cert.pem"), "ASAN_OPTIONS": "detect_leaks=0"})
    env.update(proxies)
    return env


def proxied(port, user=None):
    credentials = f"{user}:{PASSWORD}@" if user else ""
    return f"http://{credentials}127.0.0.1:{port}"


def requests_through(work_dir, since):
    """The proxy's log lines for real requests (not a bare connection) after the first `since`."""
    return [line for line in squid.access_log(work_dir)[since:] if "NONE_NONE/000" not in line]


def installed(root, contents):
    data = os.path.join(work, root, "zarvo", "data")
    return all(os.path.exists(os.path.join(data, name)) and open(os.path.join(data, name), "rb").read() == content
               for name, content in contents.items())


def object_of(tree, name):
    """Where a pack of the tree is served: "/objects/{its BLAKE3}"."""
    return "/objects/" + subprocess.run(["b3sum", "--no-names", os.path.join(tree, "data", name)], check=True,
                                        capture_output=True, text=True).stdout.strip()


def publish_tree(packs_dir, tree, version, contents):
    os.makedirs(packs_dir, exist_ok=True)
    for name, data in contents.items():
        with open(os.path.join(packs_dir, name), "wb") as handle:
            handle.write(data)
    subprocess.run([publish, "publish", "--packs", packs_dir, "--out", tree, "--version", version],
                   check=True, stdout=subprocess.DEVNULL)


try:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                    "-keyout", f"{work}/key.pem", "-out", f"{work}/cert.pem"],
                   check=True, capture_output=True)
    rng = random.Random(41)
    contents = {f"p{i}.pak": rng.randbytes(192 << 10) for i in range(6)}
    contents["big.pak"] = rng.randbytes(4 << 20)
    tree = os.path.join(work, "tree")
    packs_dir = os.path.join(work, "packs")
    publish_tree(packs_dir, tree, "1", contents)

    tls = f"ssl_certificate {work}/cert.pem; ssl_certificate_key {work}/key.pem;"
    login = f"location = /login {{ default_type application/json; return 200 '{{\"token\": \"{TOKEN}\"}}'; }}"
    site = os.path.join(work, "site")
    os.makedirs(site)
    url = nginx.start(site, tree, extra=f"{tls} {login}", listen="ssl http2",
                      log_format="$server_protocol $status $body_bytes_sent $uri")
    open_proxy = os.path.join(work, "open")
    locked_proxy = os.path.join(work, "locked")
    os.makedirs(open_proxy)
    os.makedirs(locked_proxy)
    port = squid.start(open_proxy)
    locked = squid.start(locked_proxy, {"alice": PASSWORD})
    try:
        # A pass over https with HTTP/2, every request through the proxy's tunnel.
        ran = run(["pass", url, url], environment("https", https_proxy=proxied(port)))
        check("a pass over https through the proxy completes", ran.returncode == 0 and
              installed("https", contents), ran.stdout + ran.stderr)
        lines = requests_through(open_proxy, 0)
        check("its requests went through the proxy", any(f"CONNECT 127.0.0.1:{url.rsplit(':', 1)[1]}" in line
                                                         for line in lines), "\n".join(lines))
        with open(os.path.join(site, "access.log")) as log:
            protocols = {line.split()[0] for line in log if "/objects/" in line}
        check("over HTTP/2 inside the tunnel", protocols == {"HTTP/2.0"}, str(protocols))

        # A delta: one region of the big pack changes; only its chunks come, as ranges.
        changed = bytearray(contents["big.pak"])
        changed[2 << 20:(2 << 20) + 4096] = rng.randbytes(4096)
        contents["big.pak"] = bytes(changed)
        publish_tree(packs_dir, tree, "2", contents)
        before = os.path.getsize(os.path.join(site, "access.log"))
        ran = run(["pass", url, url], environment("https", https_proxy=proxied(port)))
        with open(os.path.join(site, "access.log")) as log:
            log.seek(before)
            big = [line.split() for line in log if line.split()[-1] == object_of(tree, "big.pak")]
        sent = sum(int(fields[2]) for fields in big)
        check("a delta through the proxy completes with ranges only", ran.returncode == 0 and
              installed("https", contents) and big and all(fields[1] == "206" for fields in big) and
              sent < len(contents["big.pak"]) // 4, ran.stderr + str(big))

        # A sign-in over https through the proxy.
        ran = run(["login", url], environment("login", https_proxy=proxied(port)))
        check("a sign-in over https through the proxy succeeds", ran.returncode == 0, ran.stderr)

        # Plain http through the proxy, the proxy seeing each request.
        os.makedirs(os.path.join(work, "plain-site"))
        plain = nginx.start(os.path.join(work, "plain-site"), tree)
        since = len(squid.access_log(open_proxy))
        ran = run(["pass", plain, plain], environment("http", http_proxy=proxied(port)))
        lines = requests_through(open_proxy, since)
        check("a pass over http through the proxy completes", ran.returncode == 0 and
              installed("http", contents), ran.stderr)
        check("the proxy carried its requests", any(f"GET {plain}/manifest" in line for line in lines) and
              any(f"GET {plain}{object_of(tree, 'p0.pak')}" in line for line in lines), "\n".join(lines))

        # no_proxy: the host is asked directly, the proxy sees nothing.
        since = len(squid.access_log(open_proxy))
        ran = run(["pass", url, url], environment("direct", https_proxy=proxied(port), no_proxy="127.0.0.1"))
        check("no_proxy sends the pass straight to the host", ran.returncode == 0 and
              installed("direct", contents) and not requests_through(open_proxy, since), ran.stderr)

        # Credentials: the right ones go through; wrong ones are the proxy's refusal, named
        # without the password, over https (CONNECT) and over http.
        ran = run(["pass", url, url], environment("signed", https_proxy=proxied(locked, "alice")))
        check("the right proxy credentials go through", ran.returncode == 0 and installed("signed", contents),
              ran.stderr)
        shown = f"the proxy http://alice@127.0.0.1:{locked} refused"
        for scheme, base, variable, says in (
                ("https", url, "https_proxy", f"{shown} to connect to {url}:"),
                ("http", plain, "http_proxy", f"{shown} the request:")):
            wrong = proxied(locked, "alice").replace(PASSWORD, "wrong-pw")
            ran = run(["pass", base, base], environment("refused-" + scheme, **{variable: wrong}))
            said = ran.stderr
            check(f"wrong credentials over {scheme}: the proxy's refusal, said as such",
                  ran.returncode == 1 and "Servidor no disponible, usando datos en caché." in said and
                  says in said and
                  "407 Proxy Authentication Required" in said, said)
            check(f"wrong credentials over {scheme}: no password, no status 0",
                  "wrong-pw" not in said and PASSWORD not in said and "returned 0" not in said, said)
        ran = run(["login", url], environment("login-refused", https_proxy=proxied(locked, "nobody")))
        check("a refused sign-in says the proxy refused, without the token or a status 0",
              ran.returncode == 1 and "Error de conexión: the proxy http://nobody@127.0.0.1:" in ran.stderr and
              TOKEN not in ran.stderr and "Error 0" not in ran.stderr, ran.stderr)

        # A proxy that cannot be reached.
        closed = squid.free_port()
        ran = run(["pass", url, url], environment("unreachable", https_proxy=f"http://127.0.0.1:{closed}"))
        check("an unreachable proxy is said as such", ran.returncode == 1 and
              f"cannot reach the proxy http://127.0.0.1:{closed}" in ran.stderr, ran.stderr)
    finally:
        squid.stop(open_proxy)
        squid.stop(locked_proxy)
        nginx.stop(site)
        nginx.stop(os.path.join(work, "plain-site"))

    # A resume after a cut, through the proxy: the server cuts the first answer for each pack at
    # 90 %; the pass takes the rest with a range, through the proxy.
    cut_root = os.path.join(work, "cut")
    os.makedirs(cut_root)
    port_file, stats = os.path.join(cut_root, "port"), os.path.join(cut_root, "stats")
    server = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(source, "bench", "cutting_server.py"),
                               tree, port_file, stats, "big.pak"])
    proxy_dir = os.path.join(work, "for-cut")
    os.makedirs(proxy_dir)
    port = squid.start(proxy_dir)
    try:
        deadline = time.monotonic() + 20
        while not (os.path.exists(port_file) and open(port_file).read()) and time.monotonic() < deadline:
            time.sleep(0.05)
        base = f"http://127.0.0.1:{open(port_file).read()}"
        ran = run(["pass", base, base], environment("resumed", http_proxy=proxied(port)))
        answers = [line.split() for line in open(stats) if line.split()[0] == "/data/big.pak"]
        check("a cut download resumes through the proxy", ran.returncode == 0 and installed("resumed", contents) and
              len(answers) == 2 and int(answers[1][1]) < len(contents["big.pak"]) // 5,
              ran.stderr + str(answers))
        check("the resume went through the proxy", sum(f"{object_of(tree, 'big.pak')} " in line
                                                       for line in requests_through(proxy_dir, 0)) == 2)
    finally:
        server.terminate()
        server.wait()
        squid.stop(proxy_dir)
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
