#!/usr/bin/python3
"""Writes a publish tree for the benchmark and the end-to-end tests: PACKS pack files of PACK_MB
MiB of random bytes under data/ (PACK_MB may also be written "{n}k": KiB), and the binary manifest naming them and the client ARCHIVE (for
this build's platform) with their BLAKE3 digests (computed by b3sum). VERSION (default bench-1)
is the content version and every pack's pack_version; "bad" as the last argument spoils the first
pack's digest. Usage: make_content.py PROTO_MODULE_DIR OUT_DIR PACKS PACK_MB ARCHIVE [VERSION [bad]]"""
import os
import subprocess
import sys

sys.path.insert(0, sys.argv[1])
import manifest_fixtures_pb2 as pb  # noqa: E402

out, packs, archive = sys.argv[2], int(sys.argv[3]), sys.argv[5]
pack_bytes = int(sys.argv[4][:-1]) << 10 if sys.argv[4].endswith("k") else int(sys.argv[4]) << 20
version = sys.argv[6] if len(sys.argv) > 6 else "bench-1"
spoil = len(sys.argv) > 7 and sys.argv[7] == "bad"
platform = "linux_x86_64"


def b3(path):
    return subprocess.run(["b3sum", "--no-names", path], check=True, capture_output=True, text=True).stdout.strip()


os.makedirs(os.path.join(out, "data"), exist_ok=True)
manifest = pb.Manifest(version=version, generated_at=1)
for i in range(packs):
    name = f"pack{i}.pak"
    path = os.path.join(out, "data", name)
    with open(path, "wb") as handle:
        for offset in range(0, pack_bytes, 1 << 20):
            handle.write(os.urandom(min(1 << 20, pack_bytes - offset)))
    digest = "0" * 64 if spoil and i == 0 else b3(path)
    manifest.packs.add(name=name, pack_version=version, checksum_blake3=digest, compressed_size=pack_bytes)
relative = os.path.relpath(archive, out)
manifest.releases.add(platform=platform, version="client-1", archive_path=relative, checksum_blake3=b3(archive),
                      executable="bin/game")
with open(os.path.join(out, "manifest"), "wb") as handle:
    handle.write(manifest.SerializeToString())
