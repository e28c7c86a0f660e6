#!/usr/bin/python3
"""A signed push cut after each of its writes in turn, against a real S3 implementation on
127.0.0.1 (s3rver or moto's server, behind the proxy of s3_store.py that checks every signature):
after each cut, a signed launcher starting fresh and one holding the old content both complete a
pass from the store. A pass begun on the old manifest completes while a whole push (with --prune)
goes by. A tree rewritten during its push stops the push before anything names the change, and a
publish into a tree being pushed is refused. Pack names with a space, '+', '~', '%' and letters
outside ASCII go up and come back through aws; a tree of over a thousand objects is pushed with
more than six uploads at once, then again with nothing sent.
Usage: push_cuts_e2e.py s3rver|moto PUBLISH SYNC_ONCE SOURCE_DIR."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import s3_store  # noqa: E402

kind, publish, sync_once, source = sys.argv[1:5]
demo_key = os.path.join(source, "scripts", "demo-keys", "zarvo-content.key")
with open(os.path.join(source, "scripts", "demo-keys", "zarvo-content.pub")) as handle:
    demo_public_key = handle.read().strip()
work = tempfile.mkdtemp()
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAILED: ") + f"[{kind}] " + what, flush=True)
    if not ok:
        failures.append(what)


base_env = s3_store.client_env()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(data)


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def run_publish(packs, client, tree, version, client_version):
    return subprocess.run([publish, "publish", "--packs", packs, "--out", tree, "--version", version, "--client",
                           client, "--client-version", client_version, "--executable", "bin/game",
                           "--sign-key", demo_key], capture_output=True, text=True)


runs = [0]


def push(tree, prefix, *extra, wait=True):
    runs[0] += 1
    command = [publish, "push", tree, f"s3://zarvo/{prefix}", "--endpoint", proxy.url, "--state",
               os.path.join(work, f"state-{runs[0]}"), *extra]
    if not wait:
        return subprocess.Popen(command, env=base_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return subprocess.run(command, env=base_env, capture_output=True, text=True, timeout=600)


def sync(prefix, root):
    """One signed pass of the launcher into `root` from the store, as players read it (unsigned
    GETs): (exit status, the last event line)."""
    env = dict(base_env, APPDATA=os.path.join(root, "appdata"), ZARVO_CLIENT_DIR=os.path.join(root, "game"))
    url = f"{proxy.url}/zarvo/{prefix}"
    ran = subprocess.run([sync_once, url, url, demo_public_key], env=env, capture_output=True, text=True,
                         timeout=120)
    lines = ran.stdout.strip().splitlines()
    return ran.returncode, (lines[-1] if lines else ran.stderr.strip()[-300:])


def installed(root, name):
    return read(os.path.join(root, "appdata", "zarvo", "data", name))


def stored(prefix, key):
    try:
        with urllib.request.urlopen(f"{proxy.url}/zarvo/{prefix}/{urllib.request.quote(key)}", timeout=30) as answer:
            return answer.read()
    except urllib.error.HTTPError:
        return None


def aws(*args):
    ran = subprocess.run(["/usr/bin/aws", "--endpoint-url", proxy.url, "s3api", *args],
                         env=base_env, capture_output=True, text=True, timeout=300)
    return ran.returncode, ran.stdout + ran.stderr[-300:]


store, store_url = s3_store.start_store(kind, os.path.join(work, "store"), "zarvo")
proxy = s3_store.SigningProxy(store_url)
proxy.anonymous_reads = True
try:
    # Version 1: two packs and a client. Version 2: one pack changed, one added, a new client.
    packs1, packs2, client = (os.path.join(work, name) for name in ("packs1", "packs2", "client"))
    tree1, tree2 = os.path.join(work, "tree1"), os.path.join(work, "tree2")
    write(os.path.join(packs1, "p1.pak"), os.urandom(300_000))
    write(os.path.join(packs1, "p2.pak"), os.urandom(100_000))
    write(os.path.join(client, "bin", "game"), b"#!/bin/sh\necho v1\n")
    os.chmod(os.path.join(client, "bin", "game"), 0o755)
    check("version 1 is published", run_publish(packs1, client, tree1, "1", "1.0.0").returncode == 0)
    shutil.copytree(packs1, packs2)
    shutil.copytree(tree1, tree2)
    write(os.path.join(packs2, "p1.pak"), os.urandom(300_000))
    write(os.path.join(packs2, "p3.pak"), os.urandom(50_000))
    write(os.path.join(client, "bin", "game"), b"#!/bin/sh\necho v2\n")
    check("version 2 is published", run_publish(packs2, client, tree2, "2", "2.0.0").returncode == 0)

    # A player who installed version 1: copied before each pass that starts from the old content.
    check("version 1 goes up whole", push(tree1, "template").returncode == 0)
    template = os.path.join(work, "template")
    status, last = sync("template", template)
    check(f"a launcher installs version 1 ({last})", status == 0 and last == "completed 1")

    # How many writes a push of version 2 over version 1 makes.
    check("version 1 goes up whole", push(tree1, "count").returncode == 0)
    before = len(proxy.writes())
    whole = push(tree2, "count", "--jobs", "1")
    writes = len(proxy.writes(before))
    check(f"version 2 goes up whole in {writes} writes", whole.returncode == 0 and writes >= 10)

    for k in range(1, writes + 1):
        prefix = f"cut{k}"
        if push(tree1, prefix).returncode != 0:
            check(f"cut {k}: version 1 goes up", False)
            continue
        proxy.cut.clear()
        proxy.release.clear()
        proxy.cut_after = k
        cut = push(tree2, prefix, "--jobs", "1", wait=False)
        while not proxy.cut.wait(0.05) and cut.poll() is None:
            pass
        cut.send_signal(signal.SIGKILL)
        cut.wait()
        proxy.cut_after = None
        proxy.release.set()
        fresh = os.path.join(work, f"fresh{k}")
        status, last = sync(prefix, fresh)
        version = last.removeprefix("completed ")
        complete = status == 0 and version in ("1", "2")
        if complete:
            packs = packs1 if version == "1" else packs2
            complete = all(installed(fresh, name) == read(os.path.join(packs, name)) for name in os.listdir(packs))
        check(f"cut after write {k} of {writes}: a fresh signed launcher completes ({last})", complete)
        old = os.path.join(work, f"old{k}")
        shutil.copytree(template, old, symlinks=True)
        status, last = sync(prefix, old)
        check(f"cut after write {k} of {writes}: a launcher with version 1 completes ({last})",
              status == 0 and last in ("up to date", "completed 2"))
        shutil.rmtree(fresh, ignore_errors=True)
        shutil.rmtree(old, ignore_errors=True)

    # A pass that began on version 1 is held on a pack while version 2 goes up whole, pruning:
    # released, it completes on the bytes it was promised.
    check("version 1 goes up to live", push(tree1, "live").returncode == 0)
    p2_object = f"objects/{subprocess.run(['b3sum', '--no-names', os.path.join(packs1, 'p2.pak')], check=True, capture_output=True, text=True).stdout.strip()}"
    proxy.read_held.clear()
    proxy.read_release.clear()
    proxy.hold_read = "/live/" + p2_object
    runner = os.path.join(work, "slow")
    env = dict(base_env, APPDATA=os.path.join(runner, "appdata"), ZARVO_CLIENT_DIR=os.path.join(runner, "game"))
    live = f"{proxy.url}/zarvo/live"
    held = subprocess.Popen([sync_once, live, live, demo_public_key], env=env, stdout=subprocess.PIPE, text=True)
    check("the pass is held on a pack of version 1", proxy.read_held.wait(60))
    pushed = push(tree2, "live", "--prune")
    check(f"version 2 goes up meanwhile, pruning ({pushed.stderr.strip()[-200:]!r})", pushed.returncode == 0)
    proxy.hold_read = None
    proxy.read_release.set()
    output, _ = held.communicate(timeout=120)
    check(f"the held pass completes on version 1 ({output.strip().splitlines()[-1:]})",
          held.returncode == 0 and output.strip().endswith("completed 1"))
    status, last = sync("live", runner)
    check(f"the next pass brings version 2 ({last})", status == 0 and last == "completed 2")

    # A tree rewritten during its push (here by the proxy, at the first write): the push stops
    # before anything names the change; the store still serves version 1 whole.
    changed_tree = os.path.join(work, "changed-tree")
    shutil.copytree(tree2, changed_tree)
    check("version 1 goes up to changed", push(tree1, "changed").returncode == 0)
    rewritten = []

    def rewrite_manifest(path):
        if not rewritten:
            rewritten.append(path)
            write(os.path.join(changed_tree, "manifest"), read(os.path.join(tree1, "manifest")) + b"\x08\x01")

    proxy.on_write = rewrite_manifest
    before = len(proxy.log)
    changed = push(changed_tree, "changed", "--jobs", "1")
    proxy.on_write = None
    late = [path for method, path, query in proxy.writes(before)
            if path.endswith(("/changed/manifest", "/changed/manifest.sig"))]
    check(f"a tree rewritten during its push is refused ({changed.stderr.strip()!r})",
          changed.returncode == 1 and changed.stderr.startswith(
              "zarvo-publish: the tree changed during the push: manifest is no longer the file that was planned"))
    check(f"nothing after the content was written: {late}", not late)
    check("the store still serves version 1", stored("changed", "manifest") == read(os.path.join(tree1, "manifest")))
    status, last = sync("changed", os.path.join(work, "after-change"))
    check(f"and a launcher completes on it ({last})", status == 0 and last == "completed 1")

    # A publish into a tree while it is pushed waits its turn: refused, the push unharmed.
    locked_tree = os.path.join(work, "locked-tree")
    shutil.copytree(tree1, locked_tree)
    refused = []
    proxy.on_write = lambda path: refused.append(run_publish(packs2, client, locked_tree, "3", "3.0.0")) \
        if not refused else None
    locked = push(locked_tree, "locked")
    proxy.on_write = None
    check(f"a publish during a push of its tree is refused ({refused[0].stderr.strip() if refused else None!r})",
          locked.returncode == 0 and refused and refused[0].returncode == 1 and
          f"zarvo-publish: {locked_tree} is in use by another publish or push: try again when it has ended"
          in refused[0].stderr)

    # Names that need escaping, and over a thousand objects with more than six uploads at once.
    names = ["a b.pak", "a+b.pak", "a~b.pak", "100%.pak", "ma\u00f1ana.pak", "\u65e5\u672c.pak"]
    many_packs, many_tree = os.path.join(work, "many-packs"), os.path.join(work, "many-tree")
    contents = {name: os.urandom(1000 + i) for i, name in enumerate(names)}
    contents.update({f"n{i:04}.pak": os.urandom(64) for i in range(1000)})
    for name, data in contents.items():
        write(os.path.join(many_packs, name), data)
    check("a tree of over a thousand packs is published", run_publish(many_packs, client, many_tree, "1", "1.0.0").returncode == 0)
    proxy.delay = 0.01
    proxy.most_writes_at_once = 0
    first = push(many_tree, "many", "--jobs", "12")
    proxy.delay = 0
    check(f"it goes up ({first.stdout.strip().splitlines()[-1:]} {first.stderr.strip()[-300:]!r})",
          first.returncode == 0)
    check(f"with more than six uploads at once ({proxy.most_writes_at_once})", proxy.most_writes_at_once > 6)
    for name in names:
        status, _ = aws("get-object", "--bucket", "zarvo", "--key", f"many/data/{name}", os.path.join(work, "got"))
        check(f"aws reads back data/{name}", status == 0 and read(os.path.join(work, "got")) == contents[name])
    status, listing = aws("list-objects-v2", "--bucket", "zarvo", "--prefix", "many/", "--query", "length(Contents)")
    check(f"aws lists every object ({listing.strip()})", status == 0 and int(listing.strip() or 0) > 4000)
    before = len(proxy.log)
    again = push(many_tree, "many", "--jobs", "12")
    check(f"pushed again, nothing is sent ({again.stdout.strip().splitlines()[-1:]} {again.stderr.strip()[-300:]!r})",
          again.returncode == 0 and " 0 objects sent" in again.stdout and proxy.writes(before) == [])
    status, last = sync("many", os.path.join(work, "many-player"))
    check(f"a launcher installs them ({last})", status == 0 and last == "completed 1" and
          installed(os.path.join(work, "many-player"), names[-1]) == contents[names[-1]])
finally:
    proxy.stop()
    store.kill()
    store.wait()
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
