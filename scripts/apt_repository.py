#!/usr/bin/python3
"""Builds and updates a signed apt repository of the launcher's .deb versions: a tree of static
files that any web server, or `zarvo-publish push` to a bucket, can serve as it is.

  apt_repository.py --repo DIR --key KEY_ID [--gnupghome DIR] PACKAGE.deb...

  pool/main/z/{package}/{file}.deb               every version added, never replaced
  dists/stable/main/binary-amd64/Packages(.xz)   the index of the pool
  dists/stable/main/binary-amd64/by-hash/SHA256/ the same indexes by their digest
  dists/stable/Release, InRelease                the index of the indexes; InRelease clearsigned
  zarvo-launcher.gpg                             the public key, as players' apt reads it

Debian's apt-ftparchive writes the indexes: it needs no database beside the tree (the pool is the
state), which suits a tree copied to static hosting; reprepro and aptly keep one. Only SHA-256 is
listed. With Acquire-By-Hash, apt fetches each index by its digest, so a player updating while the
tree is copied gets one consistent set. Files are written beside their final names and renamed
into place, pool first and InRelease last; one run at a time per repository (a lock file)."""
import argparse
import fcntl
import gzip
import hashlib
import lzma
import os
import shutil
import subprocess
import sys

SUITE = "stable"
COMPONENT = "main"
ARCHITECTURE = "amd64"


class RepositoryError(Exception):
    pass


def replace(path, data):
    """Writes bytes beside `path` and renames them into place."""
    partial = path + ".partial"
    with open(partial, "wb") as handle:
        handle.write(data)
        handle.flush()
        os.fsync(handle.fileno())
    os.replace(partial, path)


def control_field(deb, field):
    ran = subprocess.run(["dpkg-deb", "--field", deb, field], capture_output=True, text=True)
    if ran.returncode != 0 or not ran.stdout.strip():
        raise RepositoryError(f"{deb} is not a Debian package: " + (ran.stderr.strip() or f"no {field}"))
    return ran.stdout.strip()


def add_to_pool(repo, deb):
    """Copies the package into the pool; a file of that name with other bytes is refused."""
    package = control_field(deb, "Package")
    folder = os.path.join(repo, "pool", COMPONENT, package[0], package)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(deb))
    if os.path.lexists(target):
        same = (os.path.isfile(target) and not os.path.islink(target) and
                open(target, "rb").read() == open(deb, "rb").read())
        if not same:
            raise RepositoryError(f"{os.path.basename(deb)} is already in the repository with other content: "
                                  "give the new build a new version")
        return
    shutil.copyfile(deb, target + ".partial")
    os.replace(target + ".partial", target)


def ftparchive(repo, *args):
    ran = subprocess.run(["apt-ftparchive", "-o", "APT::FTPArchive::MD5=false", "-o", "APT::FTPArchive::SHA1=false",
                          "-o", "APT::FTPArchive::SHA512=false", *args], cwd=repo, capture_output=True)
    if ran.returncode != 0:
        raise RepositoryError("apt-ftparchive: " + ran.stderr.decode(errors="replace").strip())
    return ran.stdout


def write_indexes(repo, gpg):
    binary = os.path.join("dists", SUITE, COMPONENT, f"binary-{ARCHITECTURE}")
    os.makedirs(os.path.join(repo, binary, "by-hash", "SHA256"), exist_ok=True)
    packages = ftparchive(repo, "packages", os.path.join("pool", COMPONENT))
    indexes = {"Packages": packages, "Packages.xz": lzma.compress(packages), "Packages.gz": gzip.compress(packages)}
    # By digest first (apt with Acquire-By-Hash asks for these), then under their names.
    for data in indexes.values():
        replace(os.path.join(repo, binary, "by-hash", "SHA256", hashlib.sha256(data).hexdigest()), data)
    for name, data in indexes.items():
        replace(os.path.join(repo, binary, name), data)
    release = ftparchive(
        repo, "-o", "APT::FTPArchive::Release::Origin=Zarvo", "-o", "APT::FTPArchive::Release::Label=Zarvo Launcher",
        "-o", f"APT::FTPArchive::Release::Suite={SUITE}", "-o", f"APT::FTPArchive::Release::Codename={SUITE}",
        "-o", f"APT::FTPArchive::Release::Architectures={ARCHITECTURE}",
        "-o", f"APT::FTPArchive::Release::Components={COMPONENT}",
        "-o", "APT::FTPArchive::Release::Acquire-By-Hash=yes",
        "-o", "APT::FTPArchive::Release::Description=Zarvo Launcher for Debian and Ubuntu",
        "release", os.path.join("dists", SUITE))
    signed = gpg("--clearsign", input_bytes=release)
    replace(os.path.join(repo, "dists", SUITE, "Release"), release)
    replace(os.path.join(repo, "dists", SUITE, "InRelease"), signed)


def main():
    parser = argparse.ArgumentParser(description="Build or update the launcher's signed apt repository.")
    parser.add_argument("--repo", required=True, help="the repository's folder (created if missing)")
    parser.add_argument("--key", required=True, help="the OpenPGP key that signs it (its ID or fingerprint)")
    parser.add_argument("--gnupghome", help="where that key is (default: GnuPG's own)")
    parser.add_argument("debs", nargs="+", metavar="PACKAGE.deb")
    args = parser.parse_args()
    repo = os.path.abspath(args.repo)

    def gpg(*command, input_bytes=None):
        home = ["--homedir", args.gnupghome] if args.gnupghome else []
        ran = subprocess.run(["gpg", "--batch", "--yes", *home, "--local-user", args.key, "--digest-algo", "SHA256",
                              *command], input=input_bytes, capture_output=True)
        if ran.returncode != 0:
            raise RepositoryError("gpg: " + ran.stderr.decode(errors="replace").strip())
        return ran.stdout

    os.makedirs(repo, exist_ok=True)
    with open(os.path.join(repo, ".zarvo-apt.lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.exit(f"apt_repository: {repo} is being updated by another run")
        try:
            for deb in args.debs:
                add_to_pool(repo, deb)
            write_indexes(repo, gpg)
            replace(os.path.join(repo, "zarvo-launcher.gpg"), gpg("--export", args.key))
        except RepositoryError as error:
            sys.exit(f"apt_repository: {error}")
    print(f"{repo}: {len(args.debs)} package(s) added, signed by {args.key}")


if __name__ == "__main__":
    main()
