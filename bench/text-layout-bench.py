#!/usr/bin/env python3
"""Rich text against its floor: 1,000 rich-text faces of 80 characters with
10 style runs each, drawn into an image by the draw dialect's `text`
command (each face's layout made from its text, font, size and data,
drawn, and freed), and the same lines laid out and drawn by a C loop on
Pango and Cairo with the same fonts and options. Both run in one go, in
turn three times, and the least time of each is kept. Then a rich-text
face is laid out again 10,000 times, its text and data changed each time
and its kept layout asked to be made again (as `size-text` asks; otherwise
the queries would reuse the first layout), and the memory in use after
`recycle` is compared with that before.

    python3 bench/text-layout-bench.py [--program build/vum]
        [--floor build/vum-bench-text-layout] [--lines 1000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
line: make string! 80 repeat i 80 [append line #"a" + (i - 1 // 26)]
runs: [1x8 bold 9x8 255.0.0 17x8 italic 25x8 12 33x8 "DejaVu Serif" 41x8 underline 49x8 strike
    57x8 0.0.255 backdrop 255.255.0 65x8 bold italic 73x8 0.128.0]
dv: make object! [name: "DejaVu Sans" size: 10 style: none angle: 0 color: none anti-alias?: true
    shadow: none state: none parent: none]
cmds: make block! {lines} * 3
repeat n {lines} [
    face: make face! [type: 'rich-text text: copy line data: runs size: 800x20 font: dv]
    append cmds reduce ['text as-pair 0 n - 1 * 20 // 380 face]
]
img: make image! 800x400
draw img cmds
t: now/precise
draw img cmds
print to float! difference now/precise t
face: make face! [type: 'rich-text text: "" size: 200x100 font: dv tabs: none line-spacing: none handles: none]
recycle before: stats
repeat i 10000 [
    face/text: append copy "line " i
    face/data: reduce [1x4 'bold as-pair 2 i // 5 + 1 to tuple! reduce [i // 256 0 0]]
    ; The kept layout serves every query until its handles ask for a new one.
    if block? face/handles [face/handles/4: true]
    caret-to-offset face 3
    unless block? face/handles [print "no kept layout" quit/return 1]
    if face/handles/4 [print "not laid out again" quit/return 1]
    if face/handles/2 <> face/text [print "laid out from another text" quit/return 1]
]
recycle after: stats
print [before after]
"""
ROUNDS = 3


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(HERE, "..", "build")
    ap.add_argument("--program", default=os.path.join(build, "vum"))
    ap.add_argument("--floor", default=os.path.join(build, "vum-bench-text-layout"))
    ap.add_argument("--lines", type=int, default=1000)
    args = ap.parse_args()
    env = dict(os.environ, VUM_DISPLAY="headless")
    fonts = os.path.join(os.path.dirname(os.path.abspath(args.program)), "vum-fonts.conf")
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write("Vum []\n" + SCRIPT.replace("{lines}", str(args.lines)))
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
            floor = subprocess.run([args.floor, fonts, str(args.lines)], capture_output=True, text=True, timeout=600)
            if floor.returncode != 0:
                sys.stderr.write(floor.stdout + floor.stderr)
                return 1
            c_times.append(float(floor.stdout.split()[0]))
    finally:
        os.unlink(path)
    before, after = (int(x) for x in ours.stdout.split()[1:3])
    vum_time = min(vum_times)
    c_time = min(c_times)
    print(f"draw {args.lines} rich-text lines: {vum_time:.3f} s ({vum_time / args.lines * 1e6:.1f} us a line)")
    print(f"C loop on Pango and Cairo: {c_time:.3f} s ({c_time / args.lines * 1e6:.1f} us a line)")
    print(f"ratio: {vum_time / c_time:.2f}")
    print(f"memory after recycle: {before} bytes before 10,000 layouts, {after} after ({after - before:+d})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
