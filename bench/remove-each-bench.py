#!/usr/bin/env python3
"""remove-each beside CPython's list comprehension: the odd integers taken
out of a block of N, and the same filter over a list in Python
(`[x for x in b if x % 2 == 0]`, which builds a new list where remove-each
edits the block in place). Also a body that reads the block as it goes
(`length? b`), which removes each element at once and so stays quadratic:
it runs at a tenth of N. Each size runs in a Vum process of its own; the
time is taken inside Vum, the building of the block left out, and Python's
is the best of three in-process. Doubling N should double a linear time.

    python3 bench/remove-each-bench.py [--program build/vum]
        [--sizes 200000,400000,1000000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

from timing import best_with_result

HERE = os.path.dirname(os.path.abspath(__file__))

BODIES = {
    "odd? x": "remove-each x b [odd? x]",
    "reads b": "remove-each x b [n: length? b odd? x]",
}


def vum_seconds(program, body, count):
    text = ("Vum []\nb: make block! {n} repeat i {n} [append b i]\n"
            "t: now/precise\n{body}\n"
            "print [to float! difference now/precise t length? b]\n").format(n=count, body=body)
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        env = dict(os.environ)
        p = subprocess.run([program, path], capture_output=True, text=True, env=env)
    finally:
        os.unlink(path)
    if p.returncode != 0:
        sys.exit(f"{body}: {p.stdout} {p.stderr}")
    seconds, left = p.stdout.split()
    if int(left) != count // 2:
        sys.exit(f"{body}: {left} left of {count}")
    return float(seconds)


def python_seconds(count):
    b = list(range(1, count + 1))
    seconds, kept = best_with_result(lambda: [x for x in b if x % 2 == 0], runs=3)
    assert len(kept) == count // 2
    return seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--sizes", default="200000,400000,1000000")
    a = ap.parse_args()
    print(f"{'body':<10} {'N':>9} {'Vum s':>9} {'Python s':>9} {'ratio':>7}")
    for size in (int(s) for s in a.sizes.split(",")):
        py = python_seconds(size)
        for name, body in BODIES.items():
            n = size if name == "odd? x" else size // 10
            vum = vum_seconds(a.program, body, n)
            ref = py if n == size else python_seconds(n)
            print(f"{name:<10} {n:>9} {vum:>9.4f} {ref:>9.4f} {vum / ref:>7.2f}")


if __name__ == "__main__":
    main()
