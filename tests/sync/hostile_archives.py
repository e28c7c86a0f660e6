#!/usr/bin/python3
"""Writes hostile archives, one case each, in the TAR and ZIP forms: names that climb out, absolute
and drive names, backslashes, links that leave the folder (alone or chained) and writes through
them, a link to a folder inside, hardlinks to an outside file, devices, FIFOs and set-uid files. Usage: hostile_archives.py OUT_DIR OUTSIDE_DIR"""
import io
import os
import stat
import subprocess
import sys
import tarfile
import zipfile

out, outside = sys.argv[1], sys.argv[2]
secret = os.path.join(outside, "secret")


def tar_entries(case):
    """(TarInfo, data) pairs of one case, after a harmless first file."""
    def file(name, data=b"evil", mode=0o644):
        info = tarfile.TarInfo(name)
        info.size, info.mode = len(data), mode
        return info, data

    def link(name, target, kind):
        info = tarfile.TarInfo(name)
        info.type, info.linkname = kind, target
        return info, None

    def special(name, kind):
        info = tarfile.TarInfo(name)
        info.type = kind
        return info, None

    cases = {
        "dotdot": [file("../outside/evil.txt")],
        "inner-dotdot": [file("a/../../outside/evil.txt")],
        "absolute": [file(os.path.join(outside, "abs.txt"))],
        "drive": [file("C:\\outside\\drive.txt")],
        "drive-relative": [file("D:evil.exe")],
        "backslashes": [file("a\\..\\..\\outside\\back.txt")],
        "symlink-then-write": [link("link", "../outside", tarfile.SYMTYPE), file("link/through.txt")],
        "absolute-symlink-then-write": [link("alink", outside, tarfile.SYMTYPE), file("alink/through.txt")],
        "hardlink-outside": [link("hard", "../outside/secret", tarfile.LNKTYPE), file("hard", b"overwritten")],
        "absolute-hardlink": [link("hard2", secret, tarfile.LNKTYPE), file("hard2", b"overwritten")],
        "chained-links": [link("d", ".", tarfile.SYMTYPE), link("s", "d/..", tarfile.SYMTYPE), file("s/chain.txt")],
        "late-chain": [link("s", "d/..", tarfile.SYMTYPE), link("d", ".", tarfile.SYMTYPE)],
        "inner-folder-link": [link("lib", "lib64", tarfile.SYMTYPE), file("lib/foo.so", b"so")],
        "device": [special("dev", tarfile.CHRTYPE)],
        "fifo": [special("fifo", tarfile.FIFOTYPE)],
        "setuid": [file("suid", b"#!/bin/sh\n", 0o4755)],
    }
    return cases[case]


CASES = ["dotdot", "inner-dotdot", "absolute", "drive", "drive-relative", "backslashes", "symlink-then-write",
         "absolute-symlink-then-write", "hardlink-outside", "absolute-hardlink", "chained-links", "late-chain",
         "inner-folder-link", "device", "fifo", "setuid"]

for case in CASES:
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        good = tarfile.TarInfo("good.txt")
        good.size = 4
        tar.addfile(good, io.BytesIO(b"good"))
        for info, data in tar_entries(case):
            if info.type == tarfile.CHRTYPE:
                info.devmajor, info.devminor = 1, 3
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    raw = buffer.getvalue()
    base = os.path.join(out, f"tar-{case}")
    with open(base + ".tar.gz", "wb") as handle:
        subprocess.run(["gzip", "-c"], input=raw, stdout=handle, check=True)
    with open(base + ".tar.zst", "wb") as handle:
        subprocess.run(["zstd", "-q", "-c"], input=raw, stdout=handle, check=True)


def zip_case(case):
    entries = {
        "dotdot": [("../outside/evil.txt", b"evil", None)],
        "inner-dotdot": [("a/../../outside/evil.txt", b"evil", None)],
        "absolute": [(os.path.join(outside, "abs.txt"), b"evil", None)],
        "drive": [("C:\\outside\\drive.txt", b"evil", None)],
        "drive-relative": [("D:evil.exe", b"evil", None)],
        "backslashes": [("a\\..\\..\\outside\\back.txt", b"evil", None)],
        "symlink-then-write": [("link", b"../outside", stat.S_IFLNK | 0o777), ("link/through.txt", b"evil", None)],
        "absolute-symlink-then-write": [("alink", outside.encode(), stat.S_IFLNK | 0o777),
                                        ("alink/through.txt", b"evil", None)],
        "chained-links": [("d", b".", stat.S_IFLNK | 0o777), ("s", b"d/..", stat.S_IFLNK | 0o777),
                          ("s/chain.txt", b"evil", None)],
        "late-chain": [("s", b"d/..", stat.S_IFLNK | 0o777), ("d", b".", stat.S_IFLNK | 0o777)],
        "inner-folder-link": [("lib", b"lib64", stat.S_IFLNK | 0o777), ("lib/foo.so", b"so", None)],
        "setuid": [("suid", b"#!/bin/sh\n", stat.S_IFREG | 0o4755)],
    }
    return entries.get(case)


for case in CASES:
    entries = zip_case(case)
    if entries is None:
        continue
    with zipfile.ZipFile(os.path.join(out, f"zip-{case}.zip"), "w") as archive:
        archive.writestr("good.txt", b"good")
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            if mode is not None:
                info.external_attr = mode << 16
            archive.writestr(info, data)
