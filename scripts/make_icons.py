#!/usr/bin/python3
"""Draws the launcher's icon (the window's emblem: a ring round two crossed swords on a dark disc)
as SVG for the scalable theme size and, with ImageMagick's own vector language (no SVG reader
needed), as PNG at 16-256 px and a Windows .ico. The shapes are written once, below.
Usage: make_icons.py OUT_DIR   (writes zarvo-launcher.svg, zarvo-launcher-{N}.png, zarvo-launcher.ico)"""
import os
import subprocess
import sys

BACK, EDGE, RING, BLADE, GRIP = "#111418", "#2d3748", "#4a5568", "#e2e8f0", "#a0aec0"


def sword(angle):
    """One sword pointing up, turned by `angle` degrees round the centre (128, 128)."""
    return [
        ("polygon", BLADE, [(122, 190), (122, 70), (128, 52), (134, 70), (134, 190)]),
        ("polygon", GRIP, [(104, 188), (152, 188), (152, 198), (104, 198)]),
        ("polygon", GRIP, [(123, 198), (133, 198), (133, 222), (123, 222)]),
        ("circle", GRIP, (128, 228, 7)),
    ], angle


def shapes():
    return [sword(-40), sword(40)]


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
             f'<circle cx="128" cy="128" r="122" fill="{BACK}" stroke="{EDGE}" stroke-width="6"/>',
             f'<circle cx="128" cy="128" r="92" fill="none" stroke="{RING}" stroke-width="4"/>']
    for pieces, angle in shapes():
        parts.append(f'<g transform="rotate({angle} 128 128)">')
        for kind, colour, geometry in pieces:
            if kind == "polygon":
                points = " ".join(f"{x},{y}" for x, y in geometry)
                parts.append(f'<polygon points="{points}" fill="{colour}"/>')
            else:
                x, y, r = geometry
                parts.append(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{colour}"/>')
        parts.append("</g>")
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def mvg():
    lines = ["viewbox 0 0 256 256",
             f"fill '{BACK}' stroke '{EDGE}' stroke-width 6 circle 128,128 128,6",
             f"fill none stroke '{RING}' stroke-width 4 circle 128,128 128,36"]
    for pieces, angle in shapes():
        lines += ["push graphic-context", f"affine 1 0 0 1 128 128", f"rotate {angle}",
                  "affine 1 0 0 1 -128 -128", "stroke none"]
        for kind, colour, geometry in pieces:
            if kind == "polygon":
                lines.append(f"fill '{colour}' polygon " + " ".join(f"{x},{y}" for x, y in geometry))
            else:
                x, y, r = geometry
                lines.append(f"fill '{colour}' circle {x},{y} {x + r},{y}")
        lines.append("pop graphic-context")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "zarvo-launcher.svg"), "w") as handle:
        handle.write(svg())
    drawing = os.path.join(out, ".zarvo-launcher.mvg")
    with open(drawing, "w") as handle:
        handle.write(mvg())
    sizes = (16, 32, 48, 128, 256)
    for size in sizes:
        # Drawn at 1024 px and scaled down: smooth edges at every size.
        subprocess.run(["convert", "-background", "none", "-size", "1024x1024", "xc:none",
                        "-draw", "scale 4,4 " + open(drawing).read().replace("\n", " ").replace("viewbox 0 0 256 256", ""),
                        "-resize", f"{size}x{size}", "-strip", os.path.join(out, f"zarvo-launcher-{size}.png")],
                       check=True)
    subprocess.run(["convert"] + [os.path.join(out, f"zarvo-launcher-{s}.png") for s in sizes]
                   + [os.path.join(out, "zarvo-launcher.ico")], check=True)
    os.remove(drawing)


main()
