#!/usr/bin/env python3
"""The layout dialect's cost, headless.

1. `layout` of 1,000 `base` faces of explicit size against 1,000 bare
   `make face!` of the same faces in the same run: the ratio is layout's
   overhead per face over making it (the target is at most 5).
2. `layout` of 1,000 `text` faces in 10 columns: its time, and the share
   of it spent measuring text. The share is the number of `size-text`
   calls the layout made (counted through a wrapper in a separate run)
   times the time of one `size-text` of the same text, over the layout's
   time.

Each time is the best of five, measured inside the program. A loaded
machine swings those times widely: --callgrind also counts the
instructions of the first comparison under valgrind's callgrind (the
program run three times: the set-up alone, then with the layout, then
with the faces made), a figure that does not depend on the load.

    python3 bench/layout-bench.py [--program BUILD/vum] [--callgrind]
"""
import argparse
import os
import subprocess
import sys
import tempfile

VUM_SCRIPT = r"""Vum []
seconds: func [t1 t2] [to float! t2/time - t1/time]
best-of: func [code /local best t1 t] [
    best: none
    loop 5 [
        t1: now/precise
        do code
        t: seconds t1 now/precise
        best: either best [min best t] [t]
    ]
    best
]
start-gui
bases: make block! 2000
loop 1000 [append bases [base 10x10]]
texts: make block! 2000
repeat i 1000 [append texts reduce ['text rejoin ["item " i]]]
in-columns: reduce ['panel 10 texts]

t-layout: best-of [layout bases]
t-make: best-of [kept: make block! 1000 loop 1000 [append kept make face! [type: 'base size: 10x10 color: 128.128.128]]]
t-text: best-of [layout in-columns]

calls: 0
measure: :size-text
size-text: func [face /with text] [
    calls: calls + 1
    either with [measure/with face text] [measure face]
]
layout in-columns
size-text: :measure
per-text: calls / 1000
face: make face! [type: 'text text: "item 500"]
t-measure: best-of [loop calls [size-text/with face "item 500"]]

print ["layout-bases" t-layout]
print ["make-faces" t-make]
print ["layout-texts" t-text]
print ["size-text-calls" calls]
print ["size-text-time" t-measure]
"""


CALLGRIND_SETUP = r"""Vum []
start-gui
bases: make block! 2000
loop 1000 [append bases [base 10x10]]
layout [base 10x10]
kept: make block! 1000
make face! [type: 'base size: 10x10 color: 128.128.128]
"""
CALLGRIND_WORK = {
    "setup": "",
    "layout": "layout bases\n",
    "make": "loop 1000 [append kept make face! [type: 'base size: 10x10 color: 128.128.128]]\n",
}


def instructions(program, text, env):
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as script:
        script.write(text)
    try:
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program, script.name],
                             capture_output=True, text=True, env=env)
    finally:
        os.unlink(script.name)
    for line in run.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise RuntimeError(run.stderr[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join("build", "vum"))
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as script:
        script.write(VUM_SCRIPT)
    env = dict(os.environ, VUM_DISPLAY="headless")
    try:
        run = subprocess.run([args.program, script.name], capture_output=True, text=True, env=env)
    finally:
        os.unlink(script.name)
    if run.returncode != 0:
        sys.stderr.write(run.stdout + run.stderr)
        return 1
    figures = {}
    for line in run.stdout.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    ratio = figures["layout-bases"] / figures["make-faces"]
    share = figures["size-text-time"] / figures["layout-texts"]
    print("layout of 1,000 base faces:      %8.2f ms" % (figures["layout-bases"] * 1000))
    print("1,000 make face! of the same:    %8.2f ms" % (figures["make-faces"] * 1000))
    print("ratio (target at most 5):        %8.2f" % ratio)
    print("layout of 1,000 texts in 10 columns: %6.2f ms" % (figures["layout-texts"] * 1000))
    print("size-text calls: %d, their time: %.2f ms, share of the layout: %.0f%%"
          % (figures["size-text-calls"], figures["size-text-time"] * 1000, share * 100))
    if args.callgrind:
        counts = {name: instructions(args.program, CALLGRIND_SETUP + work, env) for name, work in CALLGRIND_WORK.items()}
        per_layout = (counts["layout"] - counts["setup"]) / 1000
        per_make = (counts["make"] - counts["setup"]) / 1000
        print("instructions a face: layout %.0f, make face! %.0f, ratio %.2f" % (per_layout, per_make, per_layout / per_make))
    return 0


if __name__ == "__main__":
    sys.exit(main())
