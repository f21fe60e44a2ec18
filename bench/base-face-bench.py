#!/usr/bin/env python3
"""A base face's repaint against its floor, in one run: a face 800x600
whose draw block holds 1,000 boxes, repainted 100 times (headless, through
the window system's paint and the face's drawing session), against a C
loop making the same Cairo calls on a back buffer; both the best of five
rounds, printed per repaint with frames a second and the ratio. Then the
series memory after a recycle following two halves of 1,000 captures
(`to-image`) of a window of ten faces: the two figures must be equal.

    python3 bench/base-face-bench.py [--build BUILD]
    xvfb-run -a python3 bench/base-face-bench.py --display   (on DISPLAY)
"""
import argparse
import os
import subprocess


def figures(command, env=None):
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if parts:
            found[parts[0]] = [float(p) for p in parts[1:]]
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--display", action="store_true", help="on the display DISPLAY names, not headless")
    args = ap.parse_args()
    env = dict(os.environ, VUM_DISPLAY="headless")
    if args.display:
        del env["VUM_DISPLAY"]
    cairo = figures([os.path.join(args.build, "vum-bench-base-face")])["cairo"][0]
    ours = figures([os.path.join(args.build, "vum"), os.path.join(here, "base-face-bench.vum")], env)
    repaint = ours["repaint"][0]
    print(f"Cairo calls   {cairo * 1000:8.3f} ms   {1 / cairo:7.0f} frames/s")
    print(f"base face     {repaint * 1000:8.3f} ms   {1 / repaint:7.0f} frames/s   {repaint / cairo:.2f} x")
    first, second = ours["memory"]
    print(f"to-image x1000: series memory after recycle {int(first)} then {int(second)} bytes"
          + ("" if first == second else "   GREW"))


if __name__ == "__main__":
    main()
