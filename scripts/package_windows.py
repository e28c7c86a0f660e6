#!/usr/bin/python3
"""Packs the Windows launcher of a release cross build into two zips:

  zarvo-launcher-{version}-windows-x86_64.zip         what players get: the program, the licence
                                                      notices of everything linked in, a README
  zarvo-launcher-{version}-windows-x86_64-relink.zip  what the LGPL asks of a statically linked Qt:
                                                      the launcher's own objects and static
                                                      libraries, the libraries it links besides Qt,
                                                      and relink.sh, which links zarvo-launcher.exe
                                                      again against a Qt of the user's choice

The link command is the build's own (ninja's), with the Qt folder made a variable. With a
code-signing certificate in the environment (scripts/sign_windows.py), the program in the players'
zip is signed; without one it is not, and one line says so.
Usage: package_windows.py BUILD_DIR QT_DIR OUT_DIR VERSION"""
import os
import shlex
import stat
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import sign_windows  # noqa: E402

build, qt, out, version = (os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]),
                           os.path.realpath(sys.argv[3]), sys.argv[4])
source = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
name = f"zarvo-launcher-{version}-windows-x86_64"
exe = os.path.join(build, "bin", "zarvo-launcher.exe")

# Licence notices: Debian's copyright files of the very sources the libraries were built from.
NOTICES = {
    "Qt.txt": ["/usr/share/doc/qt6-base-dev/copyright", "/usr/share/doc/qt6-declarative-dev/copyright",
               "/usr/share/doc/qt6-5compat-dev/copyright"],
    "LGPL-3.txt": ["/usr/share/common-licenses/LGPL-3"],
    "GPL-3.txt": ["/usr/share/common-licenses/GPL-3"],
    "curl.txt": ["/usr/share/doc/libcurl4-openssl-dev/copyright"],
    "libarchive.txt": ["/usr/share/doc/libarchive-dev/copyright"],
    "zstd.txt": ["/usr/share/doc/libzstd-dev/copyright"],
    "zlib.txt": ["/usr/share/doc/libz-mingw-w64-dev/copyright"],
    "OpenSSL.txt": ["/usr/share/doc/libssl-dev/copyright"],
    "Apache-2.0.txt": ["/usr/share/common-licenses/Apache-2.0"],
    "pugixml.txt": ["/usr/share/doc/libpugixml-dev/copyright"],
    "BLAKE3.txt": ["/usr/share/doc/librust-blake3-dev/copyright"],
    "mingw-w64-runtime.txt": ["/usr/share/doc/mingw-w64-common/copyright",
                              "/usr/share/doc/gcc-mingw-w64-base/copyright"],
    "Inter-font.txt": ["/usr/share/doc/fonts-inter/copyright"],
    "DejaVu-font.txt": ["/usr/share/doc/fonts-dejavu-core/copyright"],
}

PLAYERS_README = f"""Zarvo Launcher {version} for Windows (x86-64)
=============================================

Start zarvo-launcher.exe. It brings the game up to date, asks you to sign in and starts the game.

Settings: %APPDATA%\\zarvo\\session.toml (written on the first start, every key explained in it).
Log file: %APPDATA%\\zarvo\\logs\\launcher.log (one line per event, UTC times; never your password
or your session token). Support may ask you for it.

If the window stays black or the launcher ends at start with a graphics error, your graphics
driver does not handle Direct3D 11 as Qt uses it. Start the launcher with another renderer: in a
command prompt

    set QSG_RHI_BACKEND=opengl
    zarvo-launcher.exe

or, as a last resort, the software renderer (no shadows):

    set QT_QUICK_BACKEND=software
    zarvo-launcher.exe

Licences: the launcher links Qt statically under the GNU LGPL version 3. The notices of Qt and of
every other library inside zarvo-launcher.exe are in the folder licenses. To run the launcher
with another Qt, take {name}-relink.zip from the same release and follow its
RELINK.txt.
"""

RELINK_README = f"""Relinking zarvo-launcher.exe {version} against another Qt
=====================================================

zarvo-launcher.exe links Qt 6 statically. As the GNU LGPL v3 asks, this archive holds everything
needed to link it again with a Qt of your choice: the launcher's own object files and static
libraries (objects/), the other libraries it links (deps/: libcurl, libarchive, zstd, zlib, pugixml,
OpenSSL's libcrypto, BLAKE3) and the link command (relink.sh).

Needs: a static Qt 6.4 for mingw-w64 x86-64 with the modules Core, Gui, Qml, QmlModels,
QmlWorkerScript, Quick, QuickShapes, Network, OpenGL, Core5Compat, Qt5Compat.GraphicalEffects and
the qwindows platform plugin; and the mingw-w64 g++ with POSIX threads (Debian's
g++-mingw-w64-x86-64-posix), or another set in CXX.

    QT=/path/to/qt-static-mingw ./relink.sh            # writes ./zarvo-launcher.exe
"""


def link_command():
    """The final link step of zarvo-launcher.exe as ninja runs it, split into arguments."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", "bin/zarvo-launcher.exe"],
                              check=True, capture_output=True, text=True).stdout.strip().splitlines()
    line = commands[-1]
    for wrapper in (": && ", " && :"):
        line = line.replace(wrapper, " ")
    return shlex.split(line)


def relink_zip(path):
    args = link_command()
    script_args, files = [], {}
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            script_args += ["-o", '"$OUT"']
            skip = True
            continue
        if arg.startswith("-Wl,--out-implib") or arg.startswith("-Wl,--major-image-version"):
            continue
        absolute = arg if os.path.isabs(arg) else os.path.join(build, arg)
        if os.path.isfile(absolute) and arg is not args[0]:
            real = os.path.realpath(absolute)
            if real.startswith(qt + os.sep):
                script_args.append('"$QT/' + os.path.relpath(real, qt) + '"')
            elif real.startswith(build + os.sep):
                inside = "objects/" + os.path.relpath(real, build)
                files[inside] = real  # a library named twice on the link line is packed once
                script_args.append('"$HERE/' + inside + '"')
            else:
                inside = "deps/" + os.path.basename(real)
                files[inside] = real
                script_args.append('"$HERE/' + inside + '"')
        elif arg is args[0]:
            script_args.append('"${CXX:-' + os.path.basename(arg) + '}"')
        else:
            script_args.append(shlex.quote(arg))
    script = "\n".join([
        "#!/bin/sh",
        f"# Links zarvo-launcher.exe {version} again against the static Qt in $QT (see RELINK.txt).",
        "set -eu",
        'HERE=$(cd "$(dirname "$0")" && pwd)',
        ': "${QT:?set QT to the folder of a static Qt 6 for mingw-w64}"',
        'OUT=${OUT:-$PWD/zarvo-launcher.exe}',
        " \\\n    ".join(script_args),
        'echo "linked $OUT"',
        "",
    ])
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for inside, real in sorted(files.items()):
            archive.write(real, f"{name}-relink/{inside}")
        info = zipfile.ZipInfo(f"{name}-relink/relink.sh")
        info.external_attr = (stat.S_IFREG | 0o755) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, script)
        archive.writestr(f"{name}-relink/RELINK.txt", RELINK_README)
        add_notices(archive, f"{name}-relink/licenses")


def add_notices(archive, folder):
    for notice, sources in NOTICES.items():
        text = "\n\n".join(open(s, encoding="utf-8", errors="replace").read() for s in sources)
        archive.writestr(f"{folder}/{notice}", text)


def main_zip(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.write(players_exe, f"{name}/zarvo-launcher.exe")
        archive.writestr(f"{name}/README.txt", PLAYERS_README)
        add_notices(archive, f"{name}/licenses")


def check_relink(path):
    """Runs the relink script from the unpacked zip against the build's Qt: it must link."""
    with tempfile.TemporaryDirectory() as scratch:
        with zipfile.ZipFile(path) as archive:
            archive.extractall(scratch)
        folder = os.path.join(scratch, f"{name}-relink")
        script = os.path.join(folder, "relink.sh")
        os.chmod(script, 0o755)
        target = os.path.join(scratch, "zarvo-launcher.exe")
        subprocess.run([script], env=dict(os.environ, QT=qt, OUT=target), check=True, cwd=scratch,
                       stdout=subprocess.DEVNULL)
        if os.path.getsize(target) < 1 << 20:
            sys.exit(f"package: the relinked program {target} is too small")


os.makedirs(out, exist_ok=True)
# What players run (and what the launcher's update packages are made from): signed when a
# certificate is given.
players_exe = os.path.join(build, "bin", "zarvo-launcher.signed.exe")
try:
    if not sign_windows.sign(exe, players_exe):
        players_exe = exe
except sign_windows.SigningError as error:
    sys.exit(f"package: {error}")
main_path = os.path.join(out, f"{name}.zip")
relink_path = os.path.join(out, f"{name}-relink.zip")
main_zip(main_path + ".part")
relink_zip(relink_path + ".part")
check_relink(relink_path + ".part")
os.replace(main_path + ".part", main_path)
os.replace(relink_path + ".part", relink_path)
print(main_path)
print(relink_path)
