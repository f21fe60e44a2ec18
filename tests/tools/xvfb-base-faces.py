#!/usr/bin/env python3
"""Base faces on a real X display: starts Xvfb on a free display and runs
tests/xvfb/base-faces.vum there.

- overlap: a window of three overlapping base faces (opaque red, a
  half-transparent blue over it, a transparent one with a green circle in
  its draw block): the window's part of the screen, captured with xwd,
  equals the window's own picture (`to-image` of it, saved by the program)
  pixel for pixel; where only red and blue overlap the screen shows their
  blend, red where only red is, and the circle's green over both.
- speed (with --speed): the repaint of a base face of 1,000 boxes on the
  display, printed as the time of one repaint and frames a second.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the captures (PNG) there to look at.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "xwd", "convert", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "xvfb", "base-faces.vum")

spec = importlib.util.spec_from_file_location("xvfb_gallery", os.path.join(HERE, "xvfb-gallery.py"))
gallery = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gallery)
xvfb = gallery.xvfb


def check_overlap(program, env, folder):
    picture = os.path.join(folder, "picture.png")
    p = subprocess.Popen([program, PROGRAM, picture], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, text=True)
    try:
        line = gallery.read_line(p)
        if line != "ready":
            p.kill()
            _, err = p.communicate()
            raise AssertionError(f"did not start: {line} {err}")
        x, y, w, h = gallery.settle(env, "Base faces")
        sw, sh, screen = xvfb.capture_screen(env, os.path.join(folder, "screen.png"))
        ppm = subprocess.run(["convert", picture, "-background", "black", "-flatten", "ppm:-"],
                             capture_output=True, check=True).stdout
        pw, ph, own = xvfb.read_ppm(ppm)
        assert (w, h) == (pw, ph), f"window {w}x{h}, picture {pw}x{ph}"
        differing = sum(1 for py in range(h)
                        if screen[((y + py) * sw + x) * 3:((y + py) * sw + x + w) * 3] != own[py * w * 3:(py + 1) * w * 3])
        assert differing == 0, f"{differing} rows differ from the window's picture"

        def at(px, py):
            i = ((y + py) * sw + x + px) * 3
            return tuple(screen[i:i + 3])
        assert at(15, 15) == (255, 0, 0), f"red shows {at(15, 15)}"
        # Blue with transparency 128 over red: alpha 127/255.
        blend = at(100, 45)
        assert abs(blend[0] - 128) <= 1 and blend[1] == 0 and abs(blend[2] - 127) <= 1, f"the blend is {blend}"
        blue_on_white = at(150, 95)
        assert abs(blue_on_white[0] - 128) <= 1 and abs(blue_on_white[2] - 255) <= 0, f"blue over white {blue_on_white}"
        assert at(140, 70) == (0, 200, 0), f"the circle shows {at(140, 70)}"
    finally:
        gallery.stop(p)


def speed(program, env):
    out = subprocess.run([program, PROGRAM, "speed"], env=env, capture_output=True, text=True, timeout=300).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "repaint":
            t = float(parts[1])
            print(f"repaint under Xvfb: {t * 1000:.3f} ms, {1 / t:.0f} frames/s")
            return
    raise AssertionError(f"no time: {out!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--speed", action="store_true")
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    server, display = xvfb.start_xvfb()
    if not server:
        print("skipped: Xvfb did not start")
        return SKIP
    env = dict(os.environ, DISPLAY=display)
    env.pop("VUM_DISPLAY", None)
    folder = args.keep or tempfile.mkdtemp(prefix="vum-base-faces-")
    os.makedirs(folder, exist_ok=True)
    failures = 0
    try:
        checks = [("overlap", lambda: check_overlap(args.program, env, folder))]
        if args.speed:
            checks.append(("speed", lambda: speed(args.program, env)))
        for name, check in checks:
            try:
                check()
            except (AssertionError, subprocess.SubprocessError, OSError) as e:
                failures += 1
                print(f"FAIL {name}: {e}")
    finally:
        server.terminate()
        server.wait(timeout=10)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
