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
import os
import subprocess
import sys

TOOLS = ["Xvfb", "xwd", "convert", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "xvfb", "base-faces.vum")

sys.path.insert(0, HERE)
import xvfb  # noqa: E402


def check_overlap(program, env, folder):
    picture = os.path.join(folder, "picture.png")
    p = xvfb.start_ready([program, PROGRAM, picture], env)
    try:
        x, y, w, h = xvfb.settled_rect(env, "Base faces")
        own = xvfb.read_picture(picture, "-background", "black", "-flatten")
        shot = xvfb.screen_until(env, os.path.join(folder, "screen.png"),
                                 lambda shot: xvfb.rows_differing(shot, (x, y, w, h), own) == 0)
        sw, _, screen = shot
        differing = xvfb.rows_differing(shot, (x, y, w, h), own)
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
        xvfb.stop(p)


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
    checks = [("overlap", lambda env, folder: check_overlap(args.program, env, folder))]
    if args.speed:
        checks.append(("speed", lambda env, folder: speed(args.program, env)))
    status = xvfb.run_checks(TOOLS, args.keep, "vum-base-faces-", checks)
    if status == 0:
        print("ok")
    return status


if __name__ == "__main__":
    sys.exit(main())
