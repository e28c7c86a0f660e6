"""Debian's nginx serving a folder on a free 127.0.0.1 port, for the end-to-end tests."""
import os
import socket
import subprocess


def start(work, root, extra=""):
    """Starts nginx with its files in work, serving root; returns the base URL. Requests are logged
    to {work}/access.log; `extra` goes inside the server block."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    with open(os.path.join(work, "nginx.conf"), "w") as handle:
        handle.write(f"""daemon on; pid {work}/nginx.pid; error_log {work}/nginx-error.log;
events {{}}
http {{ access_log {work}/access.log; server {{ listen 127.0.0.1:{port}; root {root}; {extra} }} }}
""")
    subprocess.run(["nginx", "-c", f"{work}/nginx.conf", "-p", work], check=True)
    return f"http://127.0.0.1:{port}"


def stop(work):
    subprocess.run(["sh", "-c", f"kill $(cat {work}/nginx.pid) 2>/dev/null"])
