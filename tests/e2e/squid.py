"""Debian's squid as the proxy between the launcher and its hosts, for the end-to-end tests: its own
configuration, port and access log in a folder of the test's, caching nothing."""
import os
import socket
import subprocess
import time


def free_port():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


def start(work, users=None):
    """Starts squid with its files in {work}/squid on a free 127.0.0.1 port; returns that port. With
    `users` ({name: password}) every request must carry one of them (Basic)."""
    home = os.path.join(work, "squid")
    os.makedirs(home)
    # Squid started as root runs as the user "proxy": its files must be that user's to write, and
    # the test's own folders above them open for it to pass through.
    os.chmod(home, 0o777)
    folder = os.path.dirname(os.path.abspath(work))
    for above in [os.path.abspath(work)] + [folder]:
        if os.stat(above).st_uid == os.getuid():
            os.chmod(above, os.stat(above).st_mode | 0o005)
    port = free_port()
    auth = ""
    if users:
        lines = []
        for name, password in users.items():
            hashed = subprocess.run(["openssl", "passwd", "-1", password], check=True, capture_output=True,
                                    text=True).stdout.strip()
            lines.append(f"{name}:{hashed}\n")
        with open(os.path.join(home, "passwords"), "w") as handle:
            handle.writelines(lines)
        os.chmod(os.path.join(home, "passwords"), 0o644)
        auth = (f"auth_param basic program /usr/lib/squid/basic_ncsa_auth {home}/passwords\n"
                "auth_param basic realm zarvo-test\n"
                "acl signed_in proxy_auth REQUIRED\n"
                "http_access deny !signed_in\n")
    with open(os.path.join(home, "squid.conf"), "w") as handle:
        handle.write(f"""http_port 127.0.0.1:{port}
pid_filename {home}/squid.pid
cache_log {home}/cache.log
access_log stdio:{home}/access.log squid
coredump_dir {home}
cache deny all
cache_mem 4 MB
pinger_enable off
shutdown_lifetime 0 seconds
acl loopback src 127.0.0.1
acl SSL_ports port 1-65535
acl CONNECT method CONNECT
{auth}http_access allow loopback
http_access deny all
""")
    subprocess.run(["squid", "-f", os.path.join(home, "squid.conf")], check=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return port
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("squid did not start: " + open(os.path.join(home, "cache.log")).read())


def access_log(work):
    """The access log's lines so far (squid writes each when its request ends)."""
    try:
        with open(os.path.join(work, "squid", "access.log")) as handle:
            return handle.read().splitlines()
    except FileNotFoundError:
        return []


def stop(work):
    pid_file = os.path.join(work, "squid", "squid.pid")
    try:
        pid = int(open(pid_file).read().strip())
    except (OSError, ValueError):
        return
    os.kill(pid, 15)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except OSError:
            return
        time.sleep(0.1)
