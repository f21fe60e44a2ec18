#!/usr/bin/env python3
"""A key typed into an area holding 10,000 lines of 80 characters, against
its floor: the area's window repainted after each key (only the lines in
view are laid out), and a C loop laying out and drawing that many lines
with Pango and Cairo. Both run in turn three times; the least time of each
is kept, and their ratio is what to read. With --wrap the area is given a
para, so it wraps its lines at its width.

    python3 bench/area-bench.py [--program build/vum]
        [--floor build/vum-bench-area] [--count 200] [--wrap]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 600, 400

SCRIPT = """
realise: func [face parent /local h] [h: system/view/platform/make-view face parent  face/state: reduce [h 0 none false]  h]
line: copy ""  repeat i 80 [append line #"a" + (i - 1 // 26)]  append line "^/"
big: make string! 810000  loop 10000 [append big line]
win: make face! [type: 'window size: {width}x{height} text: "Area"]
w: realise win system/view/platform/make-null-handle
a: make face! [type: 'area offset: 0x0 size: {width}x{height} text: big{para}]
realise a w  system/view/platform/show-window w
gui-test/mouse 'click 10x10  gui-test/advance 20
before: length? gui-test/presents
t: now/precise
loop {count} [gui-test/type "x"  gui-test/advance 20]
print to float! difference now/precise t
print (length? gui-test/presents) - before
"""
ROUNDS = 3


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--program", default=os.path.join(build, "vum"))
    ap.add_argument("--floor", default=os.path.join(build, "vum-bench-area"))
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--wrap", action="store_true")
    args = ap.parse_args()
    env = dict(os.environ, VUM_DISPLAY="headless")
    fonts = os.path.join(os.path.dirname(os.path.abspath(args.program)), "vum-fonts.conf")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + SCRIPT.format(width=WIDTH, height=HEIGHT, count=args.count,
                                                para=" para: make object! [wrap?: true]" if args.wrap else ""))
        path = f.name
    lines = HEIGHT // 15 + 1
    vum_times, c_times = [], []
    try:
        for _ in range(ROUNDS):
            ours = subprocess.run([args.program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  env=env, timeout=600)
            if ours.returncode != 0:
                sys.stderr.write(ours.stdout + ours.stderr)
                return 1
            vum_times.append(float(ours.stdout.split()[0]))
            floor = subprocess.run([args.floor, fonts, str(WIDTH), str(HEIGHT), str(lines), str(args.count)],
                                   capture_output=True, text=True, timeout=600)
            if floor.returncode != 0:
                sys.stderr.write(floor.stdout + floor.stderr)
                return 1
            c_times.append(float(floor.stdout.split()[0]))
    finally:
        os.unlink(path)
    vum_time, c_time = min(vum_times), min(c_times)
    print(f"a key typed and painted x{args.count}: {vum_time:.3f} s ({vum_time / args.count * 1e3:.2f} ms a key), "
          f"{ours.stdout.split()[1]} presents")
    print(f"C loop drawing {lines} lines x{args.count}: {c_time:.3f} s ({c_time / args.count * 1e3:.2f} ms)")
    print(f"ratio: {vum_time / c_time:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
