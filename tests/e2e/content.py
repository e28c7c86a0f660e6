"""A content site for the Linux launcher's end-to-end tests: a client archive with a small game
script, and packs of random bytes with their manifest written by scripts/make_content.py."""
import os
import subprocess


def make_site(work, source):
    """{work}/site with the client archive; returns (site, publish), where publish(packs, pack_mb,
    version, *extra) writes that many packs and the manifest naming them (extra: "bad")."""
    site = os.path.join(work, "site")
    os.makedirs(os.path.join(site, "client"))
    subprocess.run(["protoc", f"--proto_path={source}/tests/sync", f"--python_out={work}",
                    f"{source}/tests/sync/manifest_fixtures.proto"], check=True)
    client_src = os.path.join(work, "client-src")
    os.makedirs(os.path.join(client_src, "bin"))
    with open(os.path.join(client_src, "bin", "game"), "w") as handle:
        handle.write("#!/bin/sh\necho game\n")
    os.chmod(os.path.join(client_src, "bin", "game"), 0o755)
    archive = os.path.join(site, "client", "client.tar.gz")
    subprocess.run(["tar", "-czf", archive, "-C", client_src, "."], check=True)

    def publish(packs, pack_mb, version, *extra):
        subprocess.run(["/usr/bin/python3", f"{source}/scripts/make_content.py", work, site, str(packs), str(pack_mb),
                        archive, version, *extra], check=True)

    return site, publish
