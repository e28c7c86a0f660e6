"""What the fault tests share: content published by the real zarvo-publish, served from a
folder on 127.0.0.1, a sync pass run as a child process, and the checks of a finished install."""
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import threading

failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(name)
        print(f"FAILED: {name} {detail}", file=sys.stderr)


def finish():
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


class Content:
    """Packs and a client build under `folder`, published to `folder`/tree."""

    def __init__(self, publish, folder, version, packs, client_files):
        self.folder, self.version, self.packs, self.client_files = folder, version, packs, client_files
        self.tree = os.path.join(folder, "tree")
        pack_dir, client_dir = os.path.join(folder, "packs"), os.path.join(folder, "client")
        for directory, files in ((pack_dir, packs), (client_dir, client_files)):
            os.makedirs(directory)
            for name, data in files.items():
                path = os.path.join(directory, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as handle:
                    handle.write(data)
        os.chmod(os.path.join(client_dir, "bin", "game"), 0o755)
        subprocess.run([publish, "publish", "--packs", pack_dir, "--out", self.tree, "--version", version,
                        "--client", client_dir, "--client-version", "client-" + version, "--executable",
                        "bin/game"], check=True, stdout=subprocess.DEVNULL)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """A static server of `folder` on 127.0.0.1; returns (server, base URL)."""
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}"


def environment(appdata):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "SYNC_URL", "RELEASES_HOST"))}
    env.update({"APPDATA": appdata, "ASAN_OPTIONS": "detect_leaks=0"})
    return env


def sync(sync_once, url, appdata, prefix=(), timeout=120):
    """One pass; returns (exit status, output lines)."""
    run = subprocess.run(list(prefix) + [sync_once, url, url], env=environment(appdata), capture_output=True,
                         text=True, timeout=timeout)
    return run.returncode, run.stdout.splitlines() + run.stderr.splitlines()


def tree_of(folder):
    """Every file under `folder` by relative path, with its bytes' SHA-256."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as handle:
                found[os.path.relpath(path, folder)] = hashlib.sha256(handle.read()).hexdigest()
    return found


def installed_as(appdata, content):
    """The problems that keep `appdata` from holding exactly `content`: packs, records, client,
    and no leftover of the launcher's temporary names."""
    problems = []
    root = os.path.join(appdata, "zarvo")
    data = os.path.join(root, "data")
    expected = {name: hashlib.sha256(data_bytes).hexdigest() for name, data_bytes in content.packs.items()}
    found = tree_of(data)
    for record in ("manifest.pb", "version.txt"):
        if found.pop(record, None) is None:
            problems.append(f"no {record}")
    # Packs that left the manifest may stay; the launcher's temporary names may not.
    temporary = [name for name in found if name.endswith((".download", ".tmp"))]
    if temporary:
        problems.append(f"temporary files {temporary}")
    found = {name: digest for name, digest in found.items() if name in expected}
    if found != expected:
        problems.append(f"packs differ: {sorted(set(found.items()) ^ set(expected.items()))}")
    with open(os.path.join(data, "version.txt")) if os.path.exists(os.path.join(data, "version.txt")) else \
            open(os.devnull) as handle:
        if handle.read() != content.version:
            problems.append("version.txt is not " + content.version)
    client = tree_of(os.path.join(root, "client"))
    record = client.pop("client.toml", None)
    # The list of the client's files comes with every install, before its record.
    if client.pop("client.files", None) is None and record is not None:
        problems.append("a record without client.files")
    want = {name: hashlib.sha256(data_bytes).hexdigest() for name, data_bytes in content.client_files.items()}
    if client != want:
        problems.append(f"client differs: {sorted(set(client.items()) ^ set(want.items()))}")
    if record is None:
        problems.append("no client.toml")
    else:
        with open(os.path.join(root, "client", "client.toml")) as handle:
            if f'version = "client-{content.version}"' not in handle.read():
                problems.append("client.toml names another version")
    # The lock files stay by design: the system lets go of them when the process ends.
    leftovers = [name for name in os.listdir(root) if name.startswith(".zarvo") and not name.endswith(".lock")]
    if leftovers:
        problems.append(f"leftovers {leftovers}")
    return problems


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
