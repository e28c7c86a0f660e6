#!/usr/bin/python3
"""The window at rest beside its floor, in one run: the launcher (at the login panel after an update
that found no server) and a bare Qt Quick window running the same pulse (zarvo-bare-pulse), each on
OpenGL through Mesa's software rasteriser and on Qt's software renderer: time from start to the
first frame on screen (median of RUNS), CPU time at rest over 10 s (the two side by side, medians of RUNS), resident memory.
Usage: window_bench.py BIN_DIR (a release build's bin folder; runs its own Xvfb)."""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

if len(sys.argv) == 2:
    sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-br -screen 0 1280x800x24", sys.executable, "-B",
                             os.path.abspath(__file__), sys.argv[1], "in-xvfb"]).returncode)

bin_dir = sys.argv[1]
runs = int(os.environ.get("RUNS", "3"))
RENDERERS = (("OpenGL, Mesa's software rasteriser", {"QSG_RHI_BACKEND": "opengl", "LIBGL_ALWAYS_SOFTWARE": "1"}),
             ("Qt's software renderer", {"QT_QUICK_BACKEND": "software"}))
PROGRAMS = (("launcher", "zarvo-launcher"), ("bare pulse window", "zarvo-bare-pulse"))


def title_pixel():
    """The screen's pixel at (200, 5) (both windows open at 0, 0 and paint it #0a0a0a) from xwd."""
    data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True).stdout
    if len(data) < 100:
        return None
    header = struct.unpack(">25I", data[:100])
    size, bytes_per_line, colours = header[0], header[12], header[19]
    at = size + colours * 12 + 5 * bytes_per_line + 200 * 4
    blue, green, red = data[at:at + 3]  # 32-bit pixels, least significant byte first
    return red, green, blue


def start(program, extra):
    work = tempfile.mkdtemp()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARVO_", "QT_", "QSG_"))}
    # The update finds no server at once: the login panel follows, as for a player offline.
    env.update(extra, APPDATA=work, SYNC_URL="http://127.0.0.1:9", RELEASES_HOST="http://127.0.0.1:9")
    return subprocess.Popen([os.path.join(bin_dir, program)], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL), work


def stop(process, work):
    process.kill()
    process.wait()
    subprocess.run(["rm", "-rf", work])


def first_frame(program, extra):
    began = time.monotonic()
    process, work = start(program, extra)
    try:
        while time.monotonic() - began < 30:
            if title_pixel() == (10, 10, 10):
                return time.monotonic() - began
            time.sleep(0.005)
        return float("nan")
    finally:
        stop(process, work)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def at_rest(extra):
    """CPU share and resident MiB of each program over 10 s at rest, both running side by side, so
    that a busy moment of the machine weighs on both alike."""
    started = [start(program, extra) for _, program in PROGRAMS]
    try:
        time.sleep(8)
        before, began = [cpu_seconds(p.pid) for p, _ in started], time.monotonic()
        time.sleep(10)
        took = time.monotonic() - began
        shares = [(cpu_seconds(p.pid) - b) / took for (p, _), b in zip(started, before)]
        rss = [next(int(line.split()[1]) for line in open(f"/proc/{p.pid}/status") if line.startswith("VmRSS:")) / 1024
               for p, _ in started]
        return list(zip(shares, rss))
    finally:
        for process, work in started:
            stop(process, work)


for renderer, extra in RENDERERS:
    print(f"{renderer}:")
    rests = [at_rest(extra) for _ in range(runs)]
    figures = {}
    for index, (name, program) in enumerate(PROGRAMS):
        frame = statistics.median(first_frame(program, extra) for _ in range(runs))
        cpu = statistics.median(rest[index][0] for rest in rests)
        rss = statistics.median(rest[index][1] for rest in rests)
        figures[name] = (cpu, frame, rss)
        print(f"  {name:18} at rest {100 * cpu:5.1f} % of a core   first frame {frame:5.2f} s   "
              f"resident {rss:5.0f} MiB")
    ratios = [rest[0][0] / max(rest[1][0], 1e-9) for rest in rests]
    (cpu, frame, rss), (_, floor_frame, floor_rss) = figures["launcher"], figures["bare pulse window"]
    print(f"  launcher / bare: at rest {statistics.median(ratios):.2f}x (runs: "
          f"{', '.join(f'{r:.2f}' for r in ratios)})   first frame {frame / floor_frame:.2f}x   "
          f"resident {rss / floor_rss:.2f}x")
