#!/usr/bin/env python3
"""Instructions per unit of the evaluator's workloads (a fib call, a loop
iteration, a tree node, a method iteration, the strcat, block and map
iterations, a native's call), counted by callgrind, which load does not
move.

Each case runs its work at a size n and at a size of one unit; the
difference over the units between them is one unit's cost. A case with a
base script reports its unit less the base's: a native's call is a loop
step with the call less the same step with a word in its place. With --compare
the same cases run on a second program too, and the last column is the
change. VUM_FORMS in the environment passes through.

    python3 bench/forms-bench.py [--program build/vum] [--compare OTHER/vum]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

FIB = "fib: func [n] [either n < 2 [n] [(fib n - 1) + fib n - 2]]\nfib {n}\n"
LOOP = "f: func [/local s i] [s: 0 i: 0 while [i < {n}] [s: s + i i: i + 1] s]\nf\n"
TREES = """make-tree: func [d] [
    either d = 0 [make block! 0] [reduce [make-tree d - 1 make-tree d - 1]]
]
check-tree: func [t] [
    either tail? t [1] [1 + (check-tree pick t 1) + check-tree pick t 2]
]
check-tree make-tree {n}
"""
METHOD = """toggle!: make object! [
    state: true
    activate: func [] [state: not state self]
    value: func [] [state]
]
f: func [/local t n] [
    t: make toggle! [] n: 0
    loop {n} [
        t/activate
        if t/value [n: n + 1]
    ]
    n
]
f
"""
BLOCK = """f: func [/local b s] [
    b: make block! 0
    repeat k {n} [append b k - 1]
    s: 0
    foreach x b [s: s + x]
    s
]
f
"""
STRCAT = """f: func [/local s] [
    s: copy ""
    repeat k {n} [append s k - 1]
    length? s
]
f
"""
# The call of a native of two arguments that does next to nothing, its
# arguments two words, less a lone word in its place: the call's cost.
NATIVE = """f: func [/local a b] [a: 1 b: 2 loop {n} [same? a b]]
f
"""
NATIVE_BASE = """f: func [/local a b] [a: 1 b: 2 loop {n} [a]]
f
"""
MAP = """f: func [/local d s] [
    d: make map! 0 s: 0
    repeat k {n} [put d append copy "k" k - 1 k - 1]
    repeat k {n} [s: s + select d append copy "k" k - 1]
    s
]
f
"""


def fib_calls(n):
    a, b = 1, 1  # calls of fib 0 and fib 1
    for _ in range(n - 1):
        a, b = b, a + b + 1
    return b if n >= 1 else a


# name, script, the large size, the small size, units between the two
# sizes, and the base script whose unit is taken off, if any
CASES = [
    ("fib call", FIB, 20, 1, fib_calls(20) - fib_calls(1)),
    ("loop iteration", LOOP, 100000, 1, 100000 - 1),
    ("tree node", TREES, 12, 1, (2 ** 13 - 1) - 3),
    ("method iteration", METHOD, 100000, 1, 100000 - 1),
    # growth and collections scale with the size, so these two are the
    # difference between two large sizes
    ("strcat iteration", STRCAT, 100000, 50000, 50000),
    ("block iteration", BLOCK, 100000, 50000, 50000),
    ("map iteration", MAP, 100000, 50000, 50000),
    ("native call", NATIVE, 100000, 1, 100000 - 1, NATIVE_BASE),
]


def instructions(program, text):
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "case.vum")
        with open(script, "w", encoding="utf-8") as f:
            f.write("Vum []\n" + text)
        out = os.path.join(folder, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, script],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             check=False)
        if run.returncode != 0:
            sys.exit(f"{program} failed:\n{run.stderr.decode('utf-8', errors='replace')}")
        m = re.search(r"Collected : (\d+)", run.stderr.decode("utf-8", errors="replace"))
        if not m:
            sys.exit("callgrind gave no count")
        return int(m.group(1))


def per_unit(program, text, big, small, units):
    return (instructions(program, text.format(n=big)) - instructions(program, text.format(n=small))) / units


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    parser.add_argument("--compare", help="a second vum binary")
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    def unit(program, text, big, small, units, base=None):
        cost = per_unit(program, text, big, small, units)
        return cost - per_unit(program, base, big, small, units) if base else cost

    for name, *case in CASES:
        if args.only and args.only not in name:
            continue
        a = unit(args.program, *case)
        line = f"{name:18} {a:10.1f}"
        if args.compare:
            b = unit(args.compare, *case)
            line += f" {b:10.1f} {(b - a) / a * 100:+7.1f} %"
        print(line, flush=True)


if __name__ == "__main__":
    main()
