#!/usr/bin/python3
"""End to end under Xvfb: a tree written and signed by zarvo-publish, served by nginx on 127.0.0.1,
synced by the real launcher built with the demo key (zarvo-launcher-demo). The first start
downloads every pack and the client; after a republish with one pack changed only that pack is
downloaded (nginx's access log counts the requests); after a new client release the launcher
installs it; a release signed by another key is refused, the installed client kept, and standard
error says why. The manifest also decodes with protoc's Python output, and its digests agree with
b3sum.
Usage: publish_e2e.py LAUNCHER PUBLISH SOURCE_DIR (run inside xvfb-run)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx  # noqa: E402
from xscreen import check, finish, on_login_page, screen, wait_for, window_origin  # noqa: E402

launcher, publish, source = sys.argv[1], sys.argv[2], sys.argv[3]
demo_key = os.path.join(source, "scripts", "demo-keys", "zarvo-content.key")
with open(os.path.join(source, "scripts", "demo-keys", "zarvo-content.pub")) as handle:
    demo_public_key = handle.read().strip()

work = tempfile.mkdtemp()
os.chmod(work, 0o755)
packs, client, tree = (os.path.join(work, name) for name in ("packs", "client", "tree"))
os.makedirs(packs)
os.makedirs(os.path.join(client, "bin"))
for name, size in (("mundo.pak", 300_000), ("texturas.pak", 200_000), ("sonidos.pak", 100_000)):
    with open(os.path.join(packs, name), "wb") as handle:
        handle.write(os.urandom(size))


def write_game(text):
    path = os.path.join(client, "bin", "game")
    with open(path, "w") as handle:
        handle.write(f"#!/bin/sh\necho {text}\n")
    os.chmod(path, 0o755)


def run_publish(client_version, key=demo_key):
    subprocess.run([publish, "publish", "--packs", packs, "--out", tree, "--client", client,
                    "--client-version", client_version, "--executable", "bin/game", "--sign-key", key],
                   check=True, stdout=subprocess.DEVNULL)


write_game("v1")
run_publish("1.0.0")

# The manifest through protoc's own decoder; the digests through b3sum.
subprocess.run(["protoc", f"--proto_path={source}/tests/sync", f"--python_out={work}",
                f"{source}/tests/sync/manifest_fixtures.proto"], check=True)
sys.path.insert(0, work)
import manifest_fixtures_pb2 as pb  # noqa: E402

decoded = pb.Manifest()
with open(os.path.join(tree, "manifest"), "rb") as handle:
    decoded.ParseFromString(handle.read())


def b3(path):
    return subprocess.run(["b3sum", "--no-names", path], check=True, capture_output=True, text=True).stdout.strip()


check("protoc reads three packs", sorted(p.name for p in decoded.packs) == ["mundo.pak", "sonidos.pak", "texturas.pak"])
check("pack digests agree with b3sum",
      all(p.checksum_blake3 == b3(os.path.join(tree, "data", p.name)) for p in decoded.packs))
check("archive digest agrees with b3sum",
      [r.checksum_blake3 for r in decoded.releases] == [b3(os.path.join(tree, "client", "1.0.0", "client.tar.zst"))])
check("each pack's object is its bytes under their digest", all(
    p.object_path == f"objects/{p.checksum_blake3}" and b3(os.path.join(tree, p.object_path)) == p.checksum_blake3
    for p in decoded.packs))
check("sizes filled in", all(p.compressed_size == os.path.getsize(os.path.join(tree, "data", p.name))
                             for p in decoded.packs))
check("generated_at filled in", decoded.generated_at > 1_700_000_000)
inspected = subprocess.run([publish, "inspect", os.path.join(tree, "manifest"), "--public-key", demo_public_key],
                           capture_output=True, text=True)
check("inspect verifies the signature",
      inspected.returncode == 0 and f"signature: valid, by {demo_public_key}" in inspected.stdout)

url = nginx.start(work, tree, 'location = /manifest { add_header Cache-Control "no-cache"; }')
stderr_path = os.path.join(work, "launcher.err")
env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "GAME_", "QT_QPA"))}
env.update({"APPDATA": os.path.join(work, "appdata"), "SYNC_URL": url, "RELEASES_HOST": url,
            "ASAN_OPTIONS": "detect_leaks=0"})
zarvo = os.path.join(work, "appdata", "zarvo")


def requests():
    """The GETs nginx has answered so far, as paths."""
    with open(os.path.join(work, "access.log")) as handle:
        return [line.split('"')[1].split()[1] for line in handle if '"GET ' in line]


def sync_once(name):
    """Starts the launcher, waits for the login page, closes it; returns the new GETs. Its standard
    error is left in launcher.err."""
    before = len(requests())
    with open(stderr_path, "wb") as err:
        process = subprocess.Popen([launcher], env=env, stderr=err)
    try:
        reached = wait_for(lambda: on_login_page(screen(), window_origin()), timeout=90)
        check(f"{name}: the login page follows the sync", reached)
    finally:
        process.kill()
        process.wait()
    return requests()[before:]


def launcher_said():
    with open(stderr_path, errors="replace") as handle:
        return handle.read()


def served():
    """The paths the tree's manifest names: each pack's and the client's object (its bytes under
    their BLAKE3), and the manifest's signature under the manifest's own BLAKE3."""
    manifest = pb.Manifest()
    with open(os.path.join(tree, "manifest"), "rb") as handle:
        manifest.ParseFromString(handle.read())
    paths = {p.name: "/" + p.object_path for p in manifest.packs}
    paths.update({"client": "/" + manifest.releases[0].object_path,
                  "signature": f"/signatures/{b3(os.path.join(tree, 'manifest'))}.sig"})
    return paths


def installed_game():
    with open(os.path.join(zarvo, "client", "bin", "game")) as handle:
        return handle.read()


try:
    first = sync_once("first start")
    now = served()
    check(f"first start downloads the manifest, its signature, every pack and the client: {first}",
          sorted(first) == sorted(["/manifest", now["signature"], now["client"], now["mundo.pak"], now["sonidos.pak"],
                                   now["texturas.pak"]]))
    check("the client is installed", "echo v1" in installed_game())
    check("the launcher says it checks signatures, and by which key",
          f"[sync] the content manifest and the launcher feed must be signed by {demo_public_key}\n"
          in launcher_said())

    with open(os.path.join(packs, "texturas.pak"), "wb") as handle:
        handle.write(os.urandom(200_000))
    run_publish("1.0.0")
    second = sync_once("after one pack changed")
    now = served()
    # A pack this small comes whole: no chunk index is asked for.
    check(f"only the changed pack is downloaded: {second}",
          second == ["/manifest", now["signature"], now["texturas.pak"]])
    with open(os.path.join(zarvo, "data", "texturas.pak"), "rb") as mine, \
            open(os.path.join(packs, "texturas.pak"), "rb") as theirs:
        check("the changed pack is in place", mine.read() == theirs.read())

    run_publish("1.0.0")
    third = sync_once("after a republish with nothing changed")
    check(f"nothing but the manifest and its signature are fetched: {third}",
          third == ["/manifest", served()["signature"]])

    write_game("v2")
    run_publish("1.1.0")
    fourth = sync_once("after a new client release")
    check(f"only the new client archive is downloaded: {fourth}",
          fourth == ["/manifest", served()["signature"], served()["client"]])
    check("the new client is installed", "echo v2" in installed_game())
    with open(os.path.join(zarvo, "client", "client.toml")) as handle:
        check("the new client is recorded", 'version = "1.1.0"' in handle.read())

    # Someone else's key: a release they signed is never installed.
    subprocess.run([publish, "keygen", "--out", os.path.join(work, "other-key")], check=True,
                   stdout=subprocess.DEVNULL)
    write_game("not ours")
    run_publish("6.6.6", os.path.join(work, "other-key", "zarvo-content.key"))
    fifth = sync_once("after a release signed by another key")
    check(f"only the manifest and its signature are fetched: {fifth}", fifth == ["/manifest", served()["signature"]])
    check("the installed client stays", "echo v2" in installed_game())
    check("standard error says why",
          "[sync] error (critical=false): Servidor no disponible, usando datos en caché. (rejecting the "
          "manifest: the signature is not by the trusted key)\n" in launcher_said())
finally:
    nginx.stop(work)
    subprocess.run(["rm", "-rf", work])

finish()
