#!/usr/bin/python3
"""zarvo-publish push against a real S3-compatible store on 127.0.0.1 (s3rver behind a proxy that
checks every request's signature with botocore): a signed tree with a client archive and a
launcher feed goes up content first and manifest last; Debian's aws CLI reads back each object's
bytes, metadata and cache rules; the launcher's sync pass installs from the bucket's address; a
second push sends nothing; throttling is waited out; wrong credentials, a missing bucket and a
folder that is not a published tree fail with their cause; a push killed during an upload in
parts finishes on the next run without sending the confirmed parts again; and over 20 pushes of
changing content a poller never sees a manifest naming an object that is not there.
Usage: push_e2e.py PUBLISH SYNC_TOOL SOURCE_DIR."""
import os
import shutil
import http.client
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import s3_store  # noqa: E402
import squid  # noqa: E402

publish, sync_tool, source = sys.argv[1], sys.argv[2], sys.argv[3]
demo_key = os.path.join(source, "scripts", "demo-keys", "zarvo-content.key")
work = tempfile.mkdtemp()
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


base_env = s3_store.client_env()
packs, client, tree = (os.path.join(work, name) for name in ("packs", "client", "tree"))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(data)


def run_publish(version, out=None):
    subprocess.run([publish, "publish", "--packs", packs, "--out", out or tree, "--version", version, "--client", client,
                    "--client-version", "1.0.0", "--executable", "bin/game", "--sign-key", demo_key],
                   check=True, stdout=subprocess.DEVNULL)


def push(target="s3://zarvo/live", *extra, env=None, tree_dir=None, wait=True):
    command = [publish, "push", tree_dir or tree, target, "--endpoint", proxy.url, "--state",
               os.path.join(work, "state"), *extra]
    if not wait:
        return subprocess.Popen(command, env=env or base_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return subprocess.run(command, env=env or base_env, capture_output=True, text=True, timeout=300)


def cut_at_part(number, tree_dir):
    """A push of the tree killed while the store holds its upload's part `number`."""
    proxy.release.clear()
    proxy.holding.clear()
    proxy.hold_part = number
    cut = push("s3://zarvo/live", "--jobs", "1", tree_dir=tree_dir, wait=False)
    check(f"part {number} is held", proxy.holding.wait(120))
    cut.send_signal(signal.SIGKILL)
    cut.wait()
    proxy.release.set()
    proxy.hold_part = None


def aws(*args):
    ran = subprocess.run(["/usr/bin/aws", "--endpoint-url", proxy.url, "s3api", *args, "--output", "json"],
                         env=base_env, capture_output=True, text=True, timeout=60)
    return ran.returncode, ran.stdout


def fetch(key):
    """An object as players get it: a plain GET of the bucket's address, no signature."""
    for _ in range(20):
        try:
            with urllib.request.urlopen(f"{store_url}/zarvo/live/{key}", timeout=10) as answer:
                return answer.read()
        except urllib.error.HTTPError:
            return None
        except http.client.IncompleteRead:
            # s3rver rewrites a file in place while it may be serving it (S3 itself replaces an
            # object whole): read again.
            time.sleep(0.01)
    raise RuntimeError(f"{key} never came whole")


def b3(path):
    return subprocess.run(["b3sum", "--no-names", path], check=True, capture_output=True, text=True).stdout.strip()


store, store_url = s3_store.start_s3rver(os.path.join(work, "store"), "zarvo")
proxy = s3_store.SigningProxy(store_url)
try:
    for i in range(3):
        write(os.path.join(packs, f"p{i}.pak"), os.urandom(200_000 + i))
    write(os.path.join(client, "bin", "game"), b"#!/bin/sh\necho hola\n")
    os.chmod(os.path.join(client, "bin", "game"), 0o755)
    run_publish("1")
    # A launcher feed beside the content: its package first, its signature, then the feed.
    write(os.path.join(tree, "launcher", "win", "zarvo-launcher-1.2.0-full.nupkg"), os.urandom(50_000))
    write(os.path.join(tree, "launcher", "win", "releases.stable.json"), b'{"releases": []}')
    subprocess.run([publish, "sign-feed", "--sign-key", demo_key,
                    os.path.join(tree, "launcher", "win", "releases.stable.json")], check=True, stdout=subprocess.DEVNULL)

    # Refusals, each with its cause, and nothing written.
    not_a_tree = os.path.join(work, "not-a-tree")
    os.makedirs(not_a_tree)
    for what, ran, said in (
        ("wrong secret", push(env=dict(base_env, AWS_SECRET_ACCESS_KEY="wrong")),
         "zarvo-publish: the store refused the credentials: SignatureDoesNotMatch: "),
        ("unknown key", push(env=dict(base_env, AWS_ACCESS_KEY_ID="AKIANOBODY")),
         "zarvo-publish: the store refused the credentials: InvalidAccessKeyId: "),
        ("no credentials", push(env={k: v for k, v in base_env.items() if not k.startswith("AWS_ACCESS")}),
         "zarvo-publish: no credentials for the store: "),
        ("missing bucket", push("s3://no-such-bucket/live"),
         f"zarvo-publish: bucket 'no-such-bucket' does not exist at {proxy.url} (NoSuchBucket: "),
        ("not a published tree", push(tree_dir=not_a_tree),
         f"zarvo-publish: {not_a_tree} is not a published tree: manifest: "),
    ):
        check(f"{what}: fails with its cause ({ran.stderr.strip()!r})", ran.returncode == 1 and ran.stderr.startswith(said))
    check("the refusals wrote nothing", proxy.writes() == [])

    # The first push, throttled once on its first pack: waited out, not an error.
    proxy.refuse_once[("PUT", "/data/p0.pak")] = (503, "SlowDown")
    first = push()
    check(f"the first push succeeds ({first.stderr.strip()!r})", first.returncode == 0)
    check("throttling is retried with a line saying so",
          "zarvo-publish: retrying uploading data/p0.pak in " in first.stderr and "SlowDown" in first.stderr)
    written = [path.split("/zarvo/live/", 1)[1] for method, path, query in proxy.writes() if "/zarvo/live/" in path]
    manifest_b3 = b3(os.path.join(tree, "manifest"))
    feed_b3 = b3(os.path.join(tree, "launcher", "win", "releases.stable.json"))
    objects = {f"objects/{b3(os.path.join(tree, 'data', f'p{i}.pak'))}" for i in range(3)}
    content = {"data/p0.pak", "data/p1.pak", "data/p2.pak", "data/p0.pak.chunks", "client/1.0.0/client.tar.zst",
               "launcher/win/zarvo-launcher-1.2.0-full.nupkg", f"signatures/{manifest_b3}.sig",
               f"launcher/win/signatures/{feed_b3}.sig"} | objects
    check(f"every content object, objects and own-name signatures included, before the feed and the manifest: "
          f"{written[-4:]}", content <= set(written) and max(written.index(k) for k in content) <
          min(written.index(k) for k in ("manifest", "launcher/win/releases.stable.json")))
    check("the signatures beside their files after the manifest",
          written[-2:] == ["launcher/win/releases.stable.json.sig", "manifest.sig"] or
          written[-2:] == ["manifest.sig", "launcher/win/releases.stable.json.sig"])
    check("the feed before the manifest",
          written.index("launcher/win/releases.stable.json") < written.index("manifest"))

    # Read back by an independent client.
    status, listing = aws("list-objects-v2", "--bucket", "zarvo", "--prefix", "live/")
    check("aws lists every object", status == 0 and all(f'"live/{key}"' in listing for key in content | {"manifest"}))
    for key, cache, kind in (("manifest", "no-cache, no-store, must-revalidate", "application/octet-stream"),
                             ("manifest.sig", "no-cache, no-store, must-revalidate", "application/octet-stream"),
                             ("data/p1.pak", "no-cache", "application/octet-stream"),
                             ("client/1.0.0/client.tar.zst", "public, max-age=31536000, immutable", "application/zstd"),
                             ("launcher/win/releases.stable.json", "no-cache, no-store, must-revalidate",
                              "application/json")):
        status, head = aws("head-object", "--bucket", "zarvo", "--key", f"live/{key}")
        check(f"{key}: cache rule, type and BLAKE3 as aws reads them",
              status == 0 and f'"CacheControl": "{cache}"' in head and f'"ContentType": "{kind}"' in head
              and f'"blake3": "{b3(os.path.join(tree, key))}"' in head)
    check("the bytes as players fetch them", fetch("data/p2.pak") == open(os.path.join(tree, "data", "p2.pak"), "rb").read())

    # The launcher's pass from the bucket's address.
    env = dict(base_env, APPDATA=os.path.join(work, "appdata"), ZARVO_CLIENT_DIR=os.path.join(work, "game"))
    synced = subprocess.run([sync_tool, "pass", f"{store_url}/zarvo/live", f"{store_url}/zarvo/live"], env=env,
                            capture_output=True, text=True, timeout=120)
    check(f"the launcher syncs from the bucket ({synced.stderr[-300:]!r})", synced.returncode == 0)
    data = os.path.join(work, "appdata", "zarvo", "data")
    check("its packs are the tree's", all(
        open(os.path.join(data, f"p{i}.pak"), "rb").read() == open(os.path.join(packs, f"p{i}.pak"), "rb").read()
        for i in range(3)))

    # The same tree again: nothing is sent.
    before = len(proxy.log)
    again = push()
    check(f"a second push of the same tree sends nothing ({again.stdout.strip()!r})",
          again.returncode == 0 and proxy.writes(before) == [] and "0 objects sent" in again.stdout)

    # Through a proxy between the operator and the store (Debian's squid, as http_proxy names it): a
    # changed pack goes up, every write seen by the proxy.
    stale_tree = os.path.join(work, "stale-tree")
    shutil.copytree(tree, stale_tree)
    squid_dir = os.path.join(work, "squid-home")
    os.makedirs(squid_dir)
    squid_port = squid.start(squid_dir)
    try:
        write(os.path.join(packs, "p1.pak"), os.urandom(200_011))
        run_publish("1.1")
        via = push(env=dict(base_env, http_proxy=f"http://127.0.0.1:{squid_port}"))
        seen = [line for line in squid.access_log(squid_dir) if " PUT " in line]
        check(f"a push through a proxy completes ({via.stderr.strip()!r})", via.returncode == 0 and
              any("/zarvo/live/data/p1.pak " in line for line in seen) and
              any("/zarvo/live/manifest " in line for line in seen))
        check("its bytes are the tree's", fetch("data/p1.pak") == open(os.path.join(tree, "data", "p1.pak"), "rb").read())
    finally:
        squid.stop(squid_dir)

    # A push from a stale tree (an old checkout) is refused before it writes anything, pruning or
    # not; --force lets it through (here a dry run, which writes nothing either).
    before = len(proxy.log)
    for extra in ((), ("--prune",)):
        stale = push("s3://zarvo/live", *extra, tree_dir=stale_tree)
        check(f"a stale push {' '.join(extra)} is refused, both versions named ({stale.stderr.strip()!r})",
              stale.returncode == 1 and "zarvo-publish: the store holds a newer manifest (version 1.1, " in stale.stderr
              and "than the tree (version 1, " in stale.stderr)
    check("the stale pushes wrote nothing", proxy.writes(before) == [])
    forced = push("s3://zarvo/live", "--force", "--dry-run", tree_dir=stale_tree)
    check(f"--force lets it through ({forced.stderr.strip()!r})", forced.returncode == 0 and
          "would send data/p1.pak" in forced.stdout and proxy.writes(before) == [])

    # An upload in parts killed while its third part is held: the next run sends only the rest.
    big_tree = os.path.join(work, "big-tree")
    shutil.copytree(tree, big_tree)
    write(os.path.join(packs, "big.pak"), os.urandom(70_000_000))
    run_publish("2", big_tree)
    cut_at_part(3, big_tree)
    before = len(proxy.log)
    resumed = push("s3://zarvo/live", "--jobs", "1", tree_dir=big_tree)
    parts = [query for method, path, query in proxy.writes(before) if path.endswith("/big.pak") and "partNumber" in query]
    check(f"the resumed push completes ({resumed.stderr.strip()!r})", resumed.returncode == 0)
    check("it says it resumes", "resuming the upload of data/big.pak: 2 parts already there" in resumed.stdout)
    check(f"only the parts not confirmed are sent again: {len(parts)} of 5", len(parts) == 3)
    check("the object in parts is the file", fetch("data/big.pak") == open(os.path.join(big_tree, "data", "big.pak"), "rb").read())
    # Cut again, and the file changes before the next push: the cut upload is abandoned at the store.
    write(os.path.join(packs, "big.pak"), os.urandom(70_000_000))
    run_publish("3", big_tree)
    cut_at_part(2, big_tree)
    write(os.path.join(packs, "big.pak"), os.urandom(70_000_000))
    run_publish("4", big_tree)
    before = len(proxy.log)
    changed = push("s3://zarvo/live", "--jobs", "1", tree_dir=big_tree)
    check(f"a changed file's push completes ({changed.stderr.strip()!r})", changed.returncode == 0)
    check("the cut upload of its old bytes is abandoned", any(
        method == "DELETE" and path.endswith("/big.pak") and "uploadId=" in query
        for method, path, query in proxy.writes(before)))
    check("the new bytes are there", fetch("data/big.pak") == open(os.path.join(big_tree, "data", "big.pak"), "rb").read())
    # Completing an upload in parts as S3 documents it: a 200 that carries InternalError is tried
    # again; a Complete whose answer was lost, asked again, meets NoSuchUpload, and the object the
    # first one made is taken as done, nothing sent again.
    for version, fault, said in (("5", ("error200", "InternalError"), "retrying finishing the upload of data/big.pak"),
                                 ("6", "lose", "the upload of data/big.pak was completed already")):
        write(os.path.join(packs, "big.pak"), os.urandom(70_000_000))
        run_publish(version, big_tree)
        proxy.complete_fault = fault
        before = len(proxy.log)
        done = push("s3://zarvo/live", "--jobs", "1", tree_dir=big_tree)
        parts = [query for method, path, query in proxy.writes(before)
                 if path.endswith("/big.pak") and "partNumber" in query]
        check(f"a Complete upset by {fault}: the push completes, saying so ({done.stderr.strip()[-300:]!r})",
              done.returncode == 0 and said in done.stdout + done.stderr and len(parts) == 5 and
              fetch("data/big.pak") == open(os.path.join(big_tree, "data", "big.pak"), "rb").read())
    os.remove(os.path.join(packs, "big.pak"))

    # Changing content pushed 20 times while a poller reads the manifest again and again: every
    # object it names is always there. Writes are slowed so that each push takes a while.
    sys.path.insert(0, work)
    subprocess.run(["protoc", f"--proto_path={source}/tests/sync", f"--python_out={work}",
                    f"{source}/tests/sync/manifest_fixtures.proto"], check=True)
    import manifest_fixtures_pb2 as pb  # noqa: E402
    from google.protobuf.message import DecodeError  # noqa: E402
    missing = []
    polls = [0]
    done = threading.Event()

    def poll():
        try:
            poll_until_done()
        except Exception as error:  # noqa: BLE001  (any failure of the poller fails the test)
            missing.append(("poller failed", repr(error)))

    def read_manifest():
        """The store's manifest, decoded; s3rver rewrites a file in place, so a read during its
        write can come back torn (our uploads are whole: the proxy checks each one's SHA-256)."""
        for _ in range(20):
            body = fetch("manifest")
            if body is None:
                return None
            manifest = pb.Manifest()
            try:
                manifest.ParseFromString(body)
                return manifest
            except DecodeError:
                time.sleep(0.01)
        raise RuntimeError("the manifest never came whole")

    def poll_until_done():
        while not done.is_set():
            manifest = read_manifest()
            if manifest is None:
                continue
            names = ([p.object_path for p in manifest.packs] + [r.object_path for r in manifest.releases] +
                     [f"data/{p.name}" for p in manifest.packs] + [r.archive_path for r in manifest.releases])
            for name in names:
                request = urllib.request.Request(f"{store_url}/zarvo/live/{name}", method="HEAD")
                try:
                    urllib.request.urlopen(request, timeout=10).close()
                except urllib.error.HTTPError:
                    missing.append((manifest.version, name))
            polls[0] += 1

    poller = threading.Thread(target=poll)
    poller.start()
    proxy.delay = 0.05
    pushed = 0
    for round_number in range(20):
        # A new pack each round: a manifest sent before its pack would name one not there yet. (A
        # pack rewritten under its name is no test of order here: s3rver replaces an object in
        # place, so a read can miss it for a moment where S3 replaces it whole.)
        write(os.path.join(packs, f"new{round_number}.pak"), os.urandom(20_000))
        run_publish(f"{round_number + 10}")
        pushed += push().returncode == 0
    done.set()
    poller.join()
    proxy.delay = 0
    check(f"20 pushes of changing content succeed ({pushed})", pushed == 20)
    check(f"the poller never saw a manifest naming a missing object ({polls[0]} polls): {missing[:3]}",
          polls[0] >= 20 and not missing)

    # --prune: objects neither the tree nor the store's manifest names, older than that manifest. A
    # pack the release on the store still names stays while that release is served (a pass begun
    # on it must complete), and goes at the next prune.
    os.remove(os.path.join(packs, "new0.pak"))
    run_publish("100")
    dry = push("s3://zarvo/live", "--prune", "--dry-run")
    check("a dry run names what it would send and remove",
          "would send manifest" in dry.stdout and "would remove data/big.pak" in dry.stdout
          and "would remove data/new0.pak" not in dry.stdout and fetch("data/new0.pak") is not None)
    pruned = push("s3://zarvo/live", "--prune")
    check(f"--prune removes what no manifest names ({pruned.stdout.strip()[-200:]!r})",
          pruned.returncode == 0 and "removed data/big.pak" in pruned.stdout and fetch("data/big.pak") is None)
    check("and keeps what the store's manifest still names", fetch("data/new0.pak") is not None)
    again = push("s3://zarvo/live", "--prune")
    check(f"the next prune removes it ({again.stdout.strip()[-200:]!r})",
          again.returncode == 0 and "removed data/new0.pak" in again.stdout and fetch("data/new0.pak") is None)
    check("and keeps what the tree names", fetch("data/new1.pak") is not None and fetch("manifest") is not None)
finally:
    proxy.stop()
    store.kill()
    store.wait()
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
