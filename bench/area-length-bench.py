#!/usr/bin/env python3
"""What a key costs in an area against the length of its text: keys pasted
(Ctrl+V, ten characters, which also raises the area's limit), typed and
deleted (Delete) at the start of
an area of N short lines, of N lines of 32 characters, and of one wrapped
line of N characters, each at N and 8 N. A key should cost about what it
touches: the figure to read is each row's ratio of 8 N to N, which should
stay near 1 (within about 2 is the aim).

Both sizes run in one process, bursts of five keys going to each in
turn, so the machine's load falls on both alike. --old runs a second
program (an older build) in the same run, so before and after come from
one run of the machine.

    python3 bench/area-length-bench.py [--program build/vum] [--old build-old/vum]
        [--count 100] [--callgrind] [--case "short lines" ...]

With --callgrind each kind of key runs in a process of its own under
callgrind, which counts the instructions spent in the test seam's input
and clock routines (the key, its events and the paint it causes): the
figures are instructions a key, steady where wall times on a shared
machine are not.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
realise: func [face parent /local h] [h: system/view/platform/make-view face parent  face/state: reduce [h 0 none false]  h]
big: {make}
n0: length? big
win: make face! [type: 'window size: 600x400 text: "Area"]
w: realise win system/view/platform/make-null-handle
a: make face! [type: 'area offset: 0x0 size: 600x400 text: big{para}]
realise a w  system/view/platform/show-window w
gui-test/mouse 'click 5x5  gui-test/key/with 'home [control]  gui-test/advance 20
write-clipboard {clip}
times: copy []
t: now/precise  loop {count} [gui-test/key/with #"v" [control]  gui-test/advance 20]  append times to float! difference now/precise t
t: now/precise  loop {count} [gui-test/type "x"  gui-test/advance 20]  append times to float! difference now/precise t
t: now/precise  loop {count} [gui-test/key 'backspace  gui-test/advance 20]  append times to float! difference now/precise t
if (length? a/text) <> (n0 + ({count} * 10)) [print "face/text not kept" quit/return 1]
print times
"""

CASES = [
    # name, text made (n the size), n, para, what is pasted (ten characters)
    ("short lines", 'append/dup make string! {n} * 10 "line 123^/" {n}', 16000, "",
     '"line 1234^/"'),
    ("lines of 32", 'append/dup make string! {n} * 33 "abcdefghijklmnopqrstuvwxyz 01234^/" {n}', 10000, "",
     '"line 1234^/"'),
    ("one wrapped line", 'append/dup make string! {n} "abcdefg " to integer! {n} / 8', 13500,
     " para: make object! [wrap?: true]", '"pasted 89 "'),
]
KINDS = ["pasted", "typed", "deleted"]
KEY_OF = {"pasted": 'gui-test/key/with #"v" [control]', "typed": 'gui-test/type "x"', "deleted": "gui-test/key 'delete"}


def run_callgrind(program, make, para, clip, count):
    """Instructions a key of each kind, each kind in a process of its own."""
    env = dict(os.environ, VUM_DISPLAY="headless")
    counts = []
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = env["XDG_CONFIG_HOME"] = home
        for kind in KINDS:
            script = SCRIPT.split("times: copy []")[0] + f"loop {count} [{KEY_OF[kind]}  gui-test/advance 20]\n"
            path = os.path.join(home, "bench.vum")
            with open(path, "w") as f:
                f.write("Vum []\n" + script.replace("{make}", make).replace("{para}", para).replace("{clip}", clip))
            out = os.path.join(home, "callgrind.out")
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                   "--toggle-collect=vum_view_gui_test_*", program, path],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=7200)
            if done.returncode != 0:
                sys.stderr.write(done.stdout + done.stderr)
                sys.exit(1)
            with open(out) as f:
                total = next(int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:")))
            counts.append(total / count)
    return counts


PAIRED = """
realise: func [face parent /local h] [h: system/view/platform/make-view face parent  face/state: reduce [h 0 none false]  h]
win: make face! [type: 'window size: 1200x400 text: "Areas"]
w: realise win system/view/platform/make-null-handle
big: {small}
a1: make face! [type: 'area offset: 0x0 size: 590x400 text: big{para}]  realise a1 w
big: {large}
a2: make face! [type: 'area offset: 600x0 size: 590x400 text: big{para}]  realise a2 w
system/view/platform/show-window w
write-clipboard {clip}
keys: [[gui-test/key/with #"v" [control]] [gui-test/type "x"] [gui-test/key 'delete]]
times: append/dup copy [] 0.0 6
repeat k 3 [loop {bursts} [repeat side 2 [
	gui-test/mouse 'click either side = 1 [5x5] [605x5]  gui-test/key/with 'home [control]  gui-test/advance 20
	t: now/precise  loop 5 [do keys/:k  gui-test/advance 20]
	poke times k - 1 * 2 + side (pick times k - 1 * 2 + side) + to float! difference now/precise t
]]]
print times
"""


def run(program, make, n, para, clip, count):
    """Seconds for `count` keys of each kind at N and at 8 N, in one
    process: bursts of five keys go to each area in turn, so the machine's
    load falls on both sizes alike."""
    env = dict(os.environ, VUM_DISPLAY="headless")
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = env["XDG_CONFIG_HOME"] = home
        path = os.path.join(home, "bench.vum")
        with open(path, "w") as f:
            f.write("Vum []\n" + PAIRED.replace("{small}", make.replace("{n}", str(n)))
                    .replace("{large}", make.replace("{n}", str(8 * n))).replace("{para}", para)
                    .replace("{clip}", clip).replace("{bursts}", str(max(1, count // 5))))
        out = subprocess.run([program, path], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             env=env, timeout=3600)
        if out.returncode != 0:
            sys.stderr.write(out.stdout + out.stderr)
            sys.exit(1)
        times = [float(x) for x in out.stdout.split()[-6:]]
        return times[0::2], times[1::2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--old")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--case", action="append", choices=[c[0] for c in CASES],
                    help="only this case (again for more); all by default")
    args = ap.parse_args()
    programs = [("after", args.program)] + ([("before", args.old)] if args.old else [])
    unit = "M instr." if args.callgrind else "ms a key"
    print(f"{'':8} {'case':18} {'kind':8} {'N':>8} {unit:>9} {'8 N':>8} {unit:>9} {'ratio':>6}")
    for label, program in programs:
        for name, make, n, para, clip in CASES:
            if args.case and name not in args.case:
                continue
            if args.callgrind:
                small = [c / 1e6 for c in run_callgrind(program, make.replace("{n}", str(n)), para, clip, args.count)]
                large = [c / 1e6 for c in run_callgrind(program, make.replace("{n}", str(8 * n)), para, clip,
                                                        args.count)]
            else:
                keys = max(1, args.count // 5) * 5
                small, large = ([t / keys * 1e3 for t in side] for side in run(program, make, n, para, clip, keys))
            for kind, s, l in zip(KINDS, small, large):
                print(f"{label:8} {name:18} {kind:8} {n:>8} {s:>9.3f} {8 * n:>8} {l:>9.3f} {l / s:>6.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
