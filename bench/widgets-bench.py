#!/usr/bin/env python3
"""Native widgets against their floor: a window of 1,000 buttons realised
through system/view/platform/make-view, then the text of all of them
changed in one update-view (the calls of make-view and update-view timed,
not the making of the faces nor the marking of their changes); and the window system, from C++, making 1,000
plain child windows, then retitling them (build/vum-bench-widgets). Both
lay the windows out alike, 40 to a row of 20x24 cells. Both
headless, in turn three times; the least time of each is kept and the
ratios printed (the outcome asks for each within 3 times its floor).

    python3 bench/widgets-bench.py [--program build/vum]
        [--floor build/vum-bench-widgets] [--count 1000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
null: system/view/platform/make-null-handle
f: make face! [type: 'window size: 800x600 text: "Buttons"]
w: system/view/platform/make-view f null
f/state: reduce [w 0 none false]
system/view/platform/show-window w
kids: make block! {count}
repeat i {count} [
    append kids make face! [type: 'button offset: as-pair (i - 1 // 40 * 20) (i - 1 - (i - 1 // 40) / 40 * 24) size: 20x24 text: "b"]
]
handles: make block! {count}
make-view: :system/view/platform/make-view
t: now/precise
foreach b kids [append handles make-view b w]
made: to float! difference now/precise t
repeat i {count} [kids/:i/state: reduce [handles/:i 0 none false]]
foreach b kids [b/text: "x"  b/state/2: 8]
t: now/precise
system/view/platform/update-view kids
print [made  to float! difference now/precise t]
"""
ROUNDS = 3


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--program", default=os.path.join(build, "vum"))
    ap.add_argument("--floor", default=os.path.join(build, "vum-bench-widgets"))
    ap.add_argument("--count", type=int, default=1000)
    args = ap.parse_args()
    env = dict(os.environ, VUM_DISPLAY="headless")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + SCRIPT.format(count=args.count))
        path = f.name
    ours, floor = [], []
    try:
        for _ in range(ROUNDS):
            run = subprocess.run([args.program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 env=env, timeout=600)
            if run.returncode != 0:
                sys.stderr.write(run.stdout + run.stderr)
                return 1
            ours.append([float(x) for x in run.stdout.split()[:2]])
            run = subprocess.run([args.floor, str(args.count)], capture_output=True, text=True, timeout=600)
            if run.returncode != 0:
                sys.stderr.write(run.stdout + run.stderr)
                return 1
            floor.append([float(x) for x in run.stdout.split()[:2]])
    finally:
        os.unlink(path)
    for i, what in enumerate(["realise", "retitle"]):
        a, b = min(r[i] for r in ours), min(r[i] for r in floor)
        print(f"{what}: vum {a * 1000:.2f} ms, window system {b * 1000:.2f} ms, ratio {a / b:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
