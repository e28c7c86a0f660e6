"""Debian's nginx serving a folder on a free 127.0.0.1 port, for the end-to-end tests."""
import os
import socket
import subprocess


def start(work, root, extra="", listen="", log_format=""):
    """Starts nginx with its files in work, serving root; returns the base URL (https when `listen`
    has "ssl"). Requests are logged to {work}/access.log, in `log_format` when one is given;
    `extra` goes inside the server block, `listen` after the address ("ssl http2")."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    log = f"log_format chosen '{log_format}'; access_log {work}/access.log chosen;" if log_format \
        else f"access_log {work}/access.log;"
    with open(os.path.join(work, "nginx.conf"), "w") as handle:
        handle.write(f"""daemon on; pid {work}/nginx.pid; error_log {work}/nginx-error.log;
events {{}}
http {{ {log} server {{ listen 127.0.0.1:{port} {listen}; root {root}; {extra} }} }}
""")
    subprocess.run(["nginx", "-c", f"{work}/nginx.conf", "-p", work], check=True)
    scheme = "https" if "ssl" in listen.split() else "http"
    return f"{scheme}://127.0.0.1:{port}"


def stop(work):
    subprocess.run(["sh", "-c", f"[ ! -f {work}/nginx.pid ] || kill $(cat {work}/nginx.pid) 2>/dev/null"])
