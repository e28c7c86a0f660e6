#!/usr/bin/env bash
# Push benchmark: the release `zarvo-publish push` against `aws s3 sync` (Debian's aws CLI) of the
# same published tree (300 packs of 64 KiB with their chunk indexes, and a 256 MiB client
# archive), each to its own prefix of s3rver on 127.0.0.1 behind the tests' signature-checking
# proxy, which counts the requests. One run side by side: the first upload, then a second run
# with nothing changed. Both clients upload 6 (ours: --jobs) at a time; aws in parts of 8 MiB
# above 8 MiB, ours in parts of 16 MiB above 64 MiB.
# Usage: bench/push_bench.sh   (builds the release tools; about 600 MiB in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target zarvo-publish >/dev/null
exec /usr/bin/python3 -B - "$PWD" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
source = sys.argv[1]
sys.path.insert(0, os.path.join(source, "tests", "e2e"))
import s3_store

publish = os.path.join(source, "build", "bin", "zarvo-publish")
work = tempfile.mkdtemp()
try:
    packs, client, tree = (os.path.join(work, n) for n in ("packs", "client", "tree"))
    os.makedirs(packs)
    os.makedirs(os.path.join(client, "bin"))
    for i in range(300):
        with open(os.path.join(packs, f"p{i:03}.pak"), "wb") as f:
            f.write(os.urandom(64 << 10))
    with open(os.path.join(client, "bin", "game"), "wb") as f:
        f.write(os.urandom(256 << 20))  # random bytes: the archive stays about this size
    subprocess.run([publish, "publish", "--packs", packs, "--out", tree, "--version", "1", "--client", client,
                    "--client-version", "1.0.0", "--executable", "bin/game"], check=True, stdout=subprocess.DEVNULL)
    files = sum(len(names) for _, _, names in os.walk(tree))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(tree) for n in names)
    store, url = s3_store.start_s3rver(os.path.join(work, "store"), "bench")
    proxy = s3_store.SigningProxy(url)
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update(AWS_ACCESS_KEY_ID=s3_store.KEY_ID, AWS_SECRET_ACCESS_KEY=s3_store.SECRET, AWS_DEFAULT_REGION="us-east-1",
               AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
    ours = [publish, "push", tree, "s3://bench/ours", "--endpoint", proxy.url, "--state", os.path.join(work, "state")]
    theirs = ["/usr/bin/aws", "--endpoint-url", proxy.url, "s3", "sync", tree, "s3://bench/aws", "--only-show-errors"]
    print(f"tree: {files} files, {size / (1 << 20):.0f} MiB")
    print(f"{'run':<22}{'ours ms':>10}{'requests':>10}{'aws s3 sync ms':>16}{'requests':>10}{'time':>8}")
    for label in ("first upload", "nothing changed"):
        row = []
        for command in (ours, theirs):
            before = len(proxy.log)
            start = time.monotonic()
            subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
            row += [(time.monotonic() - start) * 1000, len(proxy.log) - before]
        print(f"{label:<22}{row[0]:>10.0f}{row[1]:>10}{row[2]:>16.0f}{row[3]:>10}{row[0] / row[2]:>7.2f}x")
    proxy.stop()
    store.kill()
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
