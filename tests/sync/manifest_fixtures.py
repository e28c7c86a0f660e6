#!/usr/bin/python3
"""Writes manifest fixtures made by protoc's Python output: for each, the wire bytes, the records
that Python's own decoder reads from them, and Python's canonical re-encoding of those records."""
import json
import sys

sys.path.insert(0, sys.argv[1])
import manifest_fixtures_pb2 as pb  # noqa: E402

MAX_U64 = 2**64 - 1


def pack(**fields):
    return pb.DataPack(**fields)


def release(**fields):
    return pb.GameRelease(**fields)


def records(manifest):
    return {
        "version": manifest.version,
        "generated_at": str(manifest.generated_at),
        "packs": [{
            "name": p.name, "pack_version": p.pack_version, "checksum_blake3": p.checksum_blake3,
            "compressed_size": str(p.compressed_size), "uncompressed_size": str(p.uncompressed_size),
            "object_path": p.object_path,
        } for p in manifest.packs],
        "releases": [{
            "platform": r.platform, "version": r.version, "archive_path": r.archive_path,
            "checksum_blake3": r.checksum_blake3, "compressed_size": str(r.compressed_size),
            "executable": r.executable, "object_path": r.object_path,
        } for r in manifest.releases],
    }


full = pb.Manifest(
    version="2.0.1", generated_at=1765756800,
    packs=[pack(name="world.pak", pack_version="7", checksum_blake3="ab" * 32, compressed_size=1048576,
                uncompressed_size=2097152, object_path="objects/" + "ab" * 32),
           pack(name="m\u00fasica.pak", pack_version="1", checksum_blake3="cd" * 32)],
    releases=[release(platform="windows_x86_64", version="1.4.0", archive_path="client/1.4.0/client.zip",
                      checksum_blake3="ef" * 32, compressed_size=99, executable="bin\\game.exe",
                      object_path="objects/" + "ef" * 32),
              release(platform="linux_x86_64", version="1.4.0", archive_path="client/1.4.0/client.tar.zst",
                      executable="game")])

future = pb.FutureManifest(
    version="3.0", generated_at=5, channel=-1, notes=b"\x00\xff binary", ratio=0.5, scale=1.5,
    big_field_number=4294967295 >> 3,
    packs=[pb.FuturePack(name="a.pak", pack_version="2", signed_at=MAX_U64, flags=7, signature=b"\x01\x02",
                         delta=-3, tags=["x", "y"], uncompressed_size=MAX_U64)],
    featured=pb.FuturePack(name="ignored"),
    releases=[release(platform="windows_x86_64", version="9")])

later_values = pb.Manifest(version="second", generated_at=2, packs=[pack(name="b.pak")],
                           releases=[release(platform="windows_x86_64", version="2")])
duplicate_platforms = pb.Manifest(releases=[release(platform="windows_x86_64", version="1"),
                                            release(platform="windows_x86_64", version="2")])

fixtures = {
    "empty manifest": b"",
    "all fields": full.SerializeToString(),
    "default pack": pb.Manifest(packs=[pb.DataPack()]).SerializeToString(),
    "maximal varints": pb.Manifest(generated_at=MAX_U64, packs=[pack(compressed_size=MAX_U64,
                                   uncompressed_size=MAX_U64)]).SerializeToString(),
    "unknown fields of every wire type, fields 4 and 5": future.SerializeToString(),
    # Concatenated messages: singular fields take the later value, repeated ones append.
    "repeated and duplicated fields": full.SerializeToString() + later_values.SerializeToString(),
    "two releases for one platform": duplicate_platforms.SerializeToString(),
    "empty strings written explicitly": b"\x0a\x00\x1a\x02\x0a\x00",
    "non-minimal varint": b"\x10\x81\x80\x80\x80\x00",
}

out = []
for name, data in fixtures.items():
    parsed = pb.Manifest()
    parsed.ParseFromString(data)
    # The launcher keeps only its own fields in the cached copy.
    parsed.DiscardUnknownFields()
    out.append({"name": name, "wire": data.hex(), "records": records(parsed),
                "canonical": parsed.SerializeToString().hex()})

with open(sys.argv[2], "w", encoding="utf-8") as handle:
    json.dump(out, handle, indent=1, ensure_ascii=False)
