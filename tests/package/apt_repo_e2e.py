#!/usr/bin/python3
"""The launcher's apt repository as players' apt reads it: scripts/apt_repository.py builds one
from the Debian package, signed with a throwaway OpenPGP key; nginx serves it on 127.0.0.1; an apt
of the test's own (its own configuration, lists and cache, nothing of the machine's) trusts that
key alone, finds version 1, then version 2 once it is added, and fetches each package whole. A
repository signed with another key is refused. The indexes list SHA-256 only. In a clean Debian 12
root (mmdebstrap, cached by scripts/debian_root.sh) entered by chroot, apt-get installs version 1
from it, by README's line for players and by the package file, and apt-get upgrade brings version 2. The package made
with the repository chosen (cpack with ZARVO_APT_REPOSITORY and ZARVO_APT_KEYRING) carries the key
and adds the entry when installed, lintian finding nothing; without them it carries neither.
Usage: apt_repo_e2e.py PACKAGE.deb SOURCE_DIR RELEASE_BUILD_DIR."""
import os
import shutil
import subprocess
import sys
import tempfile

deb, source, release_build = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(source, "tests", "e2e"))
import nginx  # noqa: E402

work = tempfile.mkdtemp()
os.chmod(work, 0o755)
failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else f"\n{detail}"), flush=True)
    if not ok:
        failures.append(what)


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def make_key(name):
    home = os.path.join(work, name)
    os.makedirs(home, mode=0o700)
    run("gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key", f"Zarvo {name}", "ed25519",
        "sign", "1d", check=True)
    fingerprint = run("gpg", "--homedir", home, "--list-keys", "--with-colons", check=True).stdout
    return home, next(line.split(":")[9] for line in fingerprint.splitlines() if line.startswith("fpr:"))


def publish(repo, home, key, *debs):
    return run(sys.executable, os.path.join(source, "scripts", "apt_repository.py"), "--repo", repo, "--key", key,
               "--gnupghome", home, *debs)


def version_two(deb_path, folder):
    """The same package as version {version}+2, made in folder: what the next release would be."""
    unpacked = os.path.join(folder, "unpacked")
    run("dpkg-deb", "-R", deb_path, unpacked, check=True)
    control = os.path.join(unpacked, "DEBIAN", "control")
    lines = open(control).read().splitlines()
    version = next(line.split(": ", 1)[1] for line in lines if line.startswith("Version: "))
    with open(control, "w") as handle:
        handle.write("\n".join(f"Version: {version}+2" if line.startswith("Version: ") else line
                               for line in lines) + "\n")
    out = os.path.join(folder, f"zarvo-launcher_{version}+2_amd64.deb")
    run("dpkg-deb", "--root-owner-group", "-Zxz", "-b", unpacked, out, check=True)
    return version, out


def package_for(url, keyring, folder):
    """The launcher's package made by cpack for the repository at url: a list of the one .deb."""
    made = run("cpack", "-G", "DEB", cwd=release_build,
               env=dict(os.environ, ZARVO_APT_REPOSITORY=url, ZARVO_APT_KEYRING=keyring, ZARVO_PACKAGE_DIR=folder))
    debs = [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".deb")] \
        if made.returncode == 0 else []
    check(f"a package with the repository's entry is made ({made.stderr.strip()[-300:]!r})", len(debs) == 1)
    return debs


def player_line(url):
    """README's one line for players, with the test's repository for the example's and without sudo
    (the chroot's shell is root's)."""
    line = next(line for line in open(os.path.join(source, "README.md")).read().splitlines()
                if line.startswith("sudo curl -fsSLo /usr/share/keyrings/zarvo-launcher.gpg"))
    return line.replace("https://apt.example.com/zarvo", url).replace("sudo ", "")


class DebianRoot:
    """A clean Debian 12 root (scripts/debian_root.sh) unpacked for this test, entered by chroot.
    Its Debian sources are taken out: apt there reads the test's repository on 127.0.0.1 alone."""

    def __init__(self, name, tarball):
        self.root = os.path.join(work, name)
        os.makedirs(self.root)
        run("tar", "-C", self.root, "-xf", tarball, check=True)
        for listed in ("etc/apt/sources.list", "etc/apt/sources.list.d"):
            path = os.path.join(self.root, listed)
            if os.path.isdir(path):
                for entry in os.listdir(path):
                    os.remove(os.path.join(path, entry))
            elif os.path.exists(path):
                os.remove(path)

    def __call__(self, command):
        return run("chroot", self.root, "/bin/sh", "-c", command,
                   env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
                        "LC_ALL": "C.UTF-8"}, timeout=600)

    def installed(self):
        return self("dpkg-query -W -f '${Version}' zarvo-launcher").stdout.strip()


def clean_root_installs_and_upgrades(home, key, keyring, other_home, other_key):
    """The repository as a player's system meets it: a clean Debian 12 root installs version 1 from
    it, by README's line and by the package file, then upgrades to version 2 with apt alone."""
    if os.geteuid() != 0:
        check("the clean Debian root needs root (mmdebstrap's root mode, chroot): run this test as root", False)
        return
    folder = os.path.join(work, "clean-root")
    repo = os.path.join(folder, "repo")
    os.makedirs(folder)
    url = nginx.start(folder, repo)
    debs = package_for(url, keyring, os.path.join(folder, "packages"))
    if not debs:
        return
    first = debs[0]
    version, second = version_two(first, folder)
    check("the repository holds version 1", publish(repo, home, key, first).returncode == 0)
    depends = run("dpkg-deb", "--field", first, "Depends", check=True).stdout
    needed = [part.split("|")[0].split("(")[0].strip() for part in depends.split(",")] + ["curl", "ca-certificates"]
    tarball = run("bash", os.path.join(source, "scripts", "debian_root.sh"), *needed)
    check(f"a clean Debian 12 root is at hand ({tarball.stderr.strip()[-300:]!r})", tarball.returncode == 0)
    if tarball.returncode != 0:
        return
    by_line, by_file = DebianRoot("root-by-line", tarball.stdout.strip()), DebianRoot("root-by-file", tarball.stdout.strip())
    shutil.copyfile(first, os.path.join(by_file.root, "tmp", os.path.basename(first)))
    for way, root, command in (("README's line", by_line, player_line(url)),
                               ("the package file", by_file, f"apt-get install -y /tmp/{os.path.basename(first)}")):
        ran = root(command)
        check(f"{way}: apt-get installs version {version} ({root.installed()})",
              ran.returncode == 0 and root.installed() == version, ran.stdout[-400:] + ran.stderr[-400:])
        entry = os.path.join(root.root, "etc/apt/sources.list.d/zarvo-launcher.sources")
        check(f"{way}: the repository's entry is there, signed by the installed key",
              os.path.exists(entry) and f"URIs: {url}\n" in open(entry).read() and
              "Signed-By: /usr/share/keyrings/zarvo-launcher.gpg" in open(entry).read() and
              open(os.path.join(root.root, "usr/share/keyrings/zarvo-launcher.gpg"), "rb").read() ==
              open(keyring, "rb").read())
    check("version 2 is published", publish(repo, home, key, second).returncode == 0)
    for way, root in (("README's line", by_line), ("the package file", by_file)):
        ran = root("apt-get update && apt-get upgrade -y")
        check(f"{way}: apt-get update && apt-get upgrade brings version 2 ({root.installed()})",
              ran.returncode == 0 and root.installed() == f"{version}+2", ran.stdout[-400:] + ran.stderr[-400:])
    # The same address, now signed by another key: the system's apt refuses its indexes (keeping the
    # ones it had, with a warning) and nothing changes.
    shutil.rmtree(os.path.join(repo, "dists"))
    check("the repository is signed again with another key", publish(repo, other_home, other_key, first).returncode == 0)
    refused = by_line("apt-get update")
    check(f"the root's apt refuses it ({refused.stderr.strip()[-200:]!r})",
          "NO_PUBKEY" in refused.stdout + refused.stderr and by_line.installed() == f"{version}+2")
    nginx.stop(folder)


class Apt:
    """apt with a root of its own: its sources, keyring, lists, cache and an empty dpkg status."""

    def __init__(self, name, url, keyring):
        self.root = os.path.join(work, name)
        for folder in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                       "etc/apt/trusted.gpg.d", "var/lib/apt/lists/partial", "var/cache/apt/archives/partial",
                       "var/lib/dpkg", "downloads"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        open(os.path.join(self.root, "var/lib/dpkg/status"), "w").close()
        with open(os.path.join(self.root, "etc/apt/sources.list.d/zarvo-launcher.sources"), "w") as handle:
            handle.write(f"Types: deb\nURIs: {url}\nSuites: stable\nComponents: main\nSigned-By: {keyring}\n")

    def __call__(self, program, *args, cwd=None):
        options = ["-o", f"Dir={self.root}", "-o", "Dir::State::status=" + os.path.join(self.root, "var/lib/dpkg/status"),
                   "-o", "Debug::NoLocking=1", "-o", "APT::Architecture=amd64", "-o", "APT::Sandbox::User=root",
                   "-o", "Dir::Etc::trusted=" + os.path.join(self.root, "etc/apt/trusted.gpg")]
        return run(program, *options, *args, cwd=cwd)

    def candidate(self):
        policy = self("apt-cache", "policy", "zarvo-launcher").stdout
        return next((line.split(":", 1)[1].strip() for line in policy.splitlines()
                     if line.strip().startswith("Candidate:")), None)

    def download(self):
        folder = os.path.join(self.root, "downloads")
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        ran = self("apt-get", "download", "zarvo-launcher", cwd=folder)
        files = os.listdir(folder)
        return ran, (open(os.path.join(folder, files[0]), "rb").read() if len(files) == 1 else None)


try:
    home, key = make_key("repository-key")
    other_home, other_key = make_key("another-key")
    repo = os.path.join(work, "repo")
    first = publish(repo, home, key, deb)
    check(f"the repository is built ({first.stderr.strip()!r})", first.returncode == 0)
    in_release = open(os.path.join(repo, "dists", "stable", "InRelease")).read()
    check("InRelease is clearsigned, SHA-256 only, by-hash",
          in_release.startswith("-----BEGIN PGP SIGNED MESSAGE-----") and "SHA256:" in in_release and
          "MD5Sum:" not in in_release and "SHA1:" not in in_release and "SHA512:" not in in_release and
          "Acquire-By-Hash: yes" in in_release)
    url = nginx.start(work, repo)
    keyring = os.path.join(repo, "zarvo-launcher.gpg")
    apt = Apt("player", url, keyring)
    updated = apt("apt-get", "update")
    check(f"apt reads the repository ({updated.stderr.strip()[-300:]!r})",
          updated.returncode == 0 and "W:" not in updated.stderr)
    version = run("dpkg-deb", "--field", deb, "Version", check=True).stdout.strip()
    check(f"and finds version {version}", apt.candidate() == version)
    fetched, data = apt.download()
    check("which it fetches whole", fetched.returncode == 0 and data == open(deb, "rb").read(), fetched.stderr)

    _, second = version_two(deb, work)
    added = publish(repo, home, key, second)
    check("version 2 is added", added.returncode == 0, added.stderr)
    updated = apt("apt-get", "update")
    check(f"apt finds version 2 after an update ({apt.candidate()})",
          updated.returncode == 0 and apt.candidate() == f"{version}+2", updated.stderr)
    fetched, data = apt.download()
    check("and fetches it whole", fetched.returncode == 0 and data == open(second, "rb").read(), fetched.stderr)
    again = publish(repo, home, key, deb)
    check("adding a version again changes nothing", again.returncode == 0)
    clash = os.path.join(work, "clash", os.path.basename(second))
    os.makedirs(os.path.dirname(clash))
    shutil.copyfile(deb, clash)
    refused = publish(repo, home, key, clash)
    check(f"a file of a published version with other bytes is refused ({refused.stderr.strip()!r})",
          refused.returncode != 0 and "is already in the repository with other content" in refused.stderr)

    # The package made for this repository: the key inside, the entry added by its postinst.
    entry_debs = package_for(url, keyring, os.path.join(work, "with-entry"))
    if entry_debs:
        unpacked = os.path.join(work, "with-entry", "files")
        run("dpkg-deb", "-R", entry_debs[0], unpacked, check=True)
        postinst = open(os.path.join(unpacked, "DEBIAN", "postinst")).read()
        check("it carries the repository's key",
              open(os.path.join(unpacked, "usr/share/keyrings/zarvo-launcher.gpg"), "rb").read() ==
              open(keyring, "rb").read())
        check("its postinst adds the entry, unless one is there",
              f"URIs: {url}\n" in postinst and "Signed-By: /usr/share/keyrings/zarvo-launcher.gpg" in postinst and
              "[ ! -e /etc/apt/sources.list.d/zarvo-launcher.sources ]" in postinst)
        check("and its postrm removes it on purge",
              "rm -f /etc/apt/sources.list.d/zarvo-launcher.sources" in
              open(os.path.join(unpacked, "DEBIAN", "postrm")).read())
        lint = run("lintian", "--no-tag-display-limit", entry_debs[0])
        found = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
        check(f"lintian finds nothing in it: {found}", not found)
    plain = run("dpkg-deb", "-c", deb).stdout
    check("the package made without a repository has neither", "keyrings" not in plain and
          run("dpkg-deb", "--ctrl-tarfile", deb).returncode == 0 and
          "postinst" not in run("sh", "-c", f"dpkg-deb --ctrl-tarfile '{deb}' | tar t").stdout)

    clean_root_installs_and_upgrades(home, key, keyring, other_home, other_key)

    # Signed by another key than the one players trust: apt refuses the whole repository.
    forged = os.path.join(work, "forged")
    shutil.copytree(repo, forged)
    shutil.rmtree(os.path.join(forged, "dists"))
    check("a repository signed with another key is built", publish(forged, other_home, other_key, deb).returncode == 0)
    nginx.stop(work)
    url = nginx.start(work, forged)
    stranger = Apt("stranger", url, keyring)
    refused = stranger("apt-get", "update")
    check(f"apt refuses it ({refused.stderr.strip()[-200:]!r})",
          "NO_PUBKEY" in refused.stderr + refused.stdout or "not signed" in refused.stderr)
    check("and offers nothing from it", stranger.candidate() in (None, "(none)"))
finally:
    nginx.stop(work)
    nginx.stop(os.path.join(work, "clean-root"))
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
