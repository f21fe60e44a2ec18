#!/usr/bin/env python3
"""Lists against their floor, headless: a shown `text-list` given a `data`
block of 100,000 strings (the assignment timed: the view's linking of the
strings to the face and the filling of the list box), against a C++ loop
copying the same strings into a vector (build/vum-bench-lists); then End
pressed in the focused list (its selection moved to the last item and the
list scrolled there, the paint included) against one frame (16.7 ms); then
a window holding a list, a combo box and a tab panel shown and unviewed
1,000 times, each time through the event loop, and the memory in use after
`recycle` before and after (measured after a first 1,000 that fill the
caches which stay).

    python3 bench/lists-bench.py [--program build/vum]
        [--floor build/vum-bench-lists] [--count 100000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
big: make block! {count}
repeat i {count} [append big append copy "item " i]
lay: layout [tl: text-list 200x300]
view/no-wait lay
gui-test/advance 10
t: now/precise
tl/data: big
fill: to float! difference now/precise t
state: gui-test/list-state tl/state/1
if state/1 <> {count} [print ["filled" state/1] quit/return 1]
gui-test/mouse 'click to-pair tl/offset + 20x10
gui-test/advance 10
t: now/precise
gui-test/key [end]
gui-test/advance 1
scroll: to float! difference now/precise t
state: gui-test/list-state tl/state/1
if state/2 <> ({count} - 1) [print ["End selected" state/2] quit/return 1]
if state/5 <= 0 [print ["End left the top at" state/5] quit/return 1]
unview/all
gui-test/advance 10
cycle: func [/local w] [
    w: layout [text-list data ["a" "b" "c"] drop-list data ["x" "y"] tab-panel ["One" [text "1"] "Two" [text "2"]]]
    view/no-wait w
    unview w
    gui-test/advance 1
]
; The first thousand fill the caches that stay (forms, text layouts).
repeat i 1000 [cycle]
recycle before: stats
repeat i 1000 [cycle]
recycle after: stats
print [fill scroll before after]
"""


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--program", default=os.path.join(build, "vum"))
    ap.add_argument("--floor", default=os.path.join(build, "vum-bench-lists"))
    ap.add_argument("--count", type=int, default=100000)
    args = ap.parse_args()
    env = dict(os.environ, VUM_DISPLAY="headless")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + SCRIPT.replace("{count}", str(args.count)))
        path = f.name
    try:
        ours = subprocess.run([args.program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=env, timeout=900)
        if ours.returncode != 0:
            sys.stderr.write(ours.stdout + ours.stderr)
            return 1
        floor = subprocess.run([args.floor, str(args.count)], capture_output=True, text=True, timeout=600)
        if floor.returncode != 0:
            sys.stderr.write(floor.stdout + floor.stderr)
            return 1
    finally:
        os.unlink(path)
    fill, scroll, before, after = ours.stdout.split()[:4]
    fill, scroll, before, after = float(fill), float(scroll), int(before), int(after)
    c_time = float(floor.stdout.split()[0])
    print(f"fill a text-list with {args.count} strings: {fill:.3f} s")
    print(f"C++ loop copying them into a vector: {c_time:.4f} s")
    print(f"ratio: {fill / c_time:.1f}")
    print(f"End in the list, painted: {scroll * 1000:.2f} ms ({scroll / (1 / 60):.2f} of a 60 Hz frame)")
    print(f"memory after recycle: {before} bytes before 1,000 show/unview, {after} after ({after - before:+d})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
