#!/usr/bin/env python3
"""Drawing speed: one draw of 10,000 shapes on a 1000x1000 image in Vum
against a C++ program making the same Cairo calls, in one run: in plain
colours, and with a tenth of the shapes filled by a fitted gradient and
another tenth by a tiled bitmap. Each side reports the best of five;
prints both times and their ratio.

    python3 bench/draw-bench.py [--build BUILD]
"""
import argparse
import os
import subprocess


def seconds(command, name):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == name:
            return float(parts[1])
    raise SystemExit(f"no time from {command[0]}: {out!r}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    args = ap.parse_args()
    cairo_command = [os.path.join(args.build, "vum-bench-draw")]
    vum_command = [os.path.join(args.build, "vum"), os.path.join(here, "draw-bench.vum")]
    for label, cairo_name, vum_name in (("colours", "cairo", "draw"), ("brushes", "cairo-brushes", "draw-brushes")):
        cairo = seconds(cairo_command, cairo_name)
        vum = seconds(vum_command, vum_name)
        print(f"{label}: Cairo calls  {cairo * 1000:8.1f} ms")
        print(f"{label}: Vum draw     {vum * 1000:8.1f} ms   {vum / cairo:.2f} x")


if __name__ == "__main__":
    main()
