#!/usr/bin/env python3
"""Drawing a rich-text face of many lines against its number of lines: a
face of N lines (each with a bold run) drawn five times at its top and five
times scrolled to its end, for N and 8 N lines. Drawing grows with the
lines laid out, so 8 N lines take about 8 times as long at most when
scrolled to the end (every paragraph above measured) and about as long at
the top (only the lines shown are laid out).

    python3 bench/rich-text-draw-bench.py [--program build/vum] [--lines 1000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """Vum []
n: to integer! system/script/args
txt: make string! n * 20
data: make block! n * 3
repeat i n [pos: length? txt  append txt rejoin ["line number " i " of the text" #"^/"]  append data reduce [as-pair pos + 1 4 'bold]]
f: make face! [type: 'rich-text text: txt data: data size: as-pair 400 n * 16 font: make font! [name: "DejaVu Sans" size: 10]]
t: now/precise
loop 5 [draw 400x300 reduce ['text 0x0 f]]
top: to float! difference now/precise t
t: now/precise
loop 5 [draw 400x300 reduce ['text as-pair 0 -16 * n + 300 f]]
print [top to float! difference now/precise t]
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--lines", type=int, default=1000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, VUM_DISPLAY="headless", HOME=home, XDG_CONFIG_HOME=home)
        path = os.path.join(home, "draw.vum")
        with open(path, "w") as f:
            f.write(SCRIPT)
        times = {}
        for n in (args.lines, 8 * args.lines):
            out = subprocess.run([args.program, path, str(n)], capture_output=True, text=True, env=env,
                                 stdin=subprocess.DEVNULL, timeout=1200)
            if out.returncode != 0:
                sys.stderr.write(out.stdout + out.stderr)
                return 1
            times[n] = [float(x) for x in out.stdout.split()]
            print(f"{n} lines: at the top {times[n][0]:.3f} s, scrolled to the end {times[n][1]:.3f} s (five draws)")
    small, large = times[args.lines], times[8 * args.lines]
    print(f"8x the lines: {large[0] / small[0]:.2f}x the time at the top, {large[1] / small[1]:.2f}x scrolled to the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
