#!/usr/bin/python3
"""The window at rest beside its floor, in one run: the launcher (at the login panel after an update
that found no server) and a bare Qt Quick window running the same pulse (zarvo-bare-pulse), each on
OpenGL through Mesa's software rasteriser and on Qt's software renderer: time from start to the
first frame on screen (median of FRAME_RUNS, the two programs alternating), CPU time at rest over
10 s (the two side by side, medians of RUNS), resident memory.
Usage: [RUNS=3] [FRAME_RUNS=9] [RENDERERS="opengl software"] window_bench.py BIN_DIR (a release
build's bin folder; runs its own Xvfb)."""
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import tempfile
import time

if len(sys.argv) == 2:
    sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-br -screen 0 1280x800x24", sys.executable, "-B",
                             os.path.abspath(__file__), sys.argv[1], "in-xvfb"]).returncode)

bin_dir = sys.argv[1]
runs = int(os.environ.get("RUNS", "3"))
RENDERERS = (("opengl", "OpenGL, Mesa's software rasteriser", {"QSG_RHI_BACKEND": "opengl", "LIBGL_ALWAYS_SOFTWARE": "1"}),
             ("software", "Qt's software renderer", {"QT_QUICK_BACKEND": "software"}))
chosen = os.environ.get("RENDERERS", "opengl software").split()
if unknown := set(chosen) - {key for key, _, _ in RENDERERS}:
    sys.exit(f"window_bench: unknown renderer {', '.join(sorted(unknown))} (opengl, software)")
# First frames take well under a second each: more of them, alternating the two programs.
frame_runs = int(os.environ.get("FRAME_RUNS", "9"))
PROGRAMS = (("launcher", "zarvo-launcher"), ("bare pulse window", "zarvo-bare-pulse"))


class Screen:
    """One pixel of the screen read straight from the X server: a 1 x 1 XGetImage takes well under
    a millisecond, where a whole-screen xwd takes 10-30 ms and would blur first frames that differ
    by about that much."""

    def __init__(self):
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImageHead)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("window_bench: cannot open the X display")
        self.root = x11.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        """(red, green, blue) at (x, y) of a 24-bit screen; None when the server gave nothing."""
        image = self.x11.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = ctypes.cast(image.contents.data, ctypes.POINTER(ctypes.c_uint32))[0]
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return (value >> 16) & 255, (value >> 8) & 255, value & 255


class XImageHead(ctypes.Structure):
    """The leading fields of Xlib's XImage, up to its data pointer."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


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


def first_frame(screen, program, extra):
    """Seconds from start to the title bar's colour (#0a0a0a) at (200, 5): both windows open at 0, 0."""
    began = time.monotonic()
    process, work = start(program, extra)
    try:
        while time.monotonic() - began < 30:
            if screen.pixel(200, 5) == (10, 10, 10):
                return time.monotonic() - began
            time.sleep(0.001)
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


screen = Screen()
for key, renderer, extra in RENDERERS:
    if key not in chosen:
        continue
    print(f"{renderer}:")
    rests = [at_rest(extra) for _ in range(runs)]
    frames = {name: [] for name, _ in PROGRAMS}
    for _ in range(frame_runs):
        for name, program in PROGRAMS:
            frames[name].append(first_frame(screen, program, extra))
    figures = {}
    for index, (name, program) in enumerate(PROGRAMS):
        frame = statistics.median(frames[name])
        cpu = statistics.median(rest[index][0] for rest in rests)
        rss = statistics.median(rest[index][1] for rest in rests)
        figures[name] = (cpu, frame, rss)
        print(f"  {name:18} at rest {100 * cpu:5.1f} % of a core   first frame {frame:5.3f} s   "
              f"resident {rss:5.0f} MiB")
    ratios = [rest[0][0] / max(rest[1][0], 1e-9) for rest in rests]
    (cpu, frame, rss), (_, floor_frame, floor_rss) = figures["launcher"], figures["bare pulse window"]
    print(f"  launcher / bare: at rest {statistics.median(ratios):.2f}x (runs: "
          f"{', '.join(f'{r:.2f}' for r in ratios)})   first frame {frame / floor_frame:.2f}x   "
          f"resident {rss / floor_rss:.2f}x")
