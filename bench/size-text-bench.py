#!/usr/bin/env python3
"""size-text against its floor: a face holding a 40-character text measured
10,000 times by `size-text` (the language function, the platform routine,
the face's facets read, the text made UTF-8, a Pango layout measured), and
the same text laid out and measured as many times by a C loop on Pango with
the same fonts and options. Both run in one go, in turn three times, and
the least time of each is kept: the ratio is what to read, as wall times on
this loaded machine swing from run to run.

    python3 bench/size-text-bench.py [--program build/vum]
        [--floor build/vum-bench-size-text] [--count 10000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = "The quick brown fox jumps over a lazy dog"[:40]

SCRIPT = """
face: make face! [type: 'text text: {text}]
size-text face
t: now/precise
loop {count} [size-text face]
print to float! difference now/precise t
print size-text face
"""
ROUNDS = 3


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--program", default=os.path.join(build, "vum"))
    ap.add_argument("--floor", default=os.path.join(build, "vum-bench-size-text"))
    ap.add_argument("--count", type=int, default=10000)
    args = ap.parse_args()
    assert len(TEXT) == 40
    env = dict(os.environ, VUM_DISPLAY="headless")
    fonts = os.path.join(os.path.dirname(os.path.abspath(args.program)), "vum-fonts.conf")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + SCRIPT.format(text='"' + TEXT + '"', count=args.count))
        path = f.name
    vum_times, c_times = [], []
    try:
        for _ in range(ROUNDS):
            ours = subprocess.run([args.program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  env=env, timeout=600)
            if ours.returncode != 0:
                sys.stderr.write(ours.stdout + ours.stderr)
                return 1
            vum_times.append(float(ours.stdout.split()[0]))
            floor = subprocess.run([args.floor, fonts, TEXT, str(args.count)], capture_output=True, text=True,
                                   timeout=600)
            if floor.returncode != 0:
                sys.stderr.write(floor.stdout + floor.stderr)
                return 1
            c_times.append(float(floor.stdout.split()[0]))
    finally:
        os.unlink(path)
    lines = ours.stdout.split()
    vum_time = min(vum_times)
    c_time = min(c_times)
    print(f"size-text x{args.count}: {vum_time:.3f} s ({vum_time / args.count * 1e6:.2f} us a call), "
          f"measured {' '.join(lines[1:])}")
    print(f"C loop on Pango x{args.count}: {c_time:.3f} s ({c_time / args.count * 1e6:.2f} us a layout)")
    print(f"ratio: {vum_time / c_time:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
