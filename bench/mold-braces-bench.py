#!/usr/bin/env python3
"""mold of text holding nested braces, as its size doubles.

For each n, one vum process molds a string of n "{" then n "}" (with a
double quote, so that it molds in braces), then the same with the first
"{" left open (every later brace escaped), and `save` of such a string
to a file; the best of --runs each. Linear molding shows a ratio near 2
from one size to the next; a scan from every brace would show 4.

    python3 bench/mold-braces-bench.py [--program build/vum] [--sizes 8000,16000,...] [--runs 3]
"""
import argparse
import os
import subprocess
import tempfile

VUM_SCRIPT = """Vum []
n: {n}
balanced: rejoin [{{"}} head insert/dup copy "" "^{{" n head insert/dup copy "" "^}}" n]
open: rejoin ["^{{" balanced]
best: func [body /local t least] [
    least: none
    loop {runs} [
        t: now/precise do body t: to float! difference now/precise t
        if any [none? least t < least] [least: t]
    ]
    least
]
print ["balanced" best [mold balanced] length? mold balanced]
print ["open" best [mold open] length? mold open]
print ["save" best [save %{path} balanced] size? %{path}]
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/vum")
    ap.add_argument("--sizes", default="8000,16000,32000,64000,128000,256000,512000,1024000")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"{'n':>9}{'balanced s':>12}{'open s':>10}{'save s':>10}{'ratio':>8}")
    previous = None
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "bench.vum")
        for n in sizes:
            with open(script, "w", encoding="utf-8") as f:
                f.write(VUM_SCRIPT.format(n=n, runs=args.runs, path=os.path.join(tmp, "saved.vum")))
            out = subprocess.run([args.program, script], capture_output=True, text=True, check=True).stdout
            times = {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if line.strip()}
            ratio = f"{times['balanced'] / previous:8.1f}" if previous else f"{'':8}"
            print(f"{n:9}{times['balanced']:12.4f}{times['open']:10.4f}{times['save']:10.4f}{ratio}")
            previous = times["balanced"]


if __name__ == "__main__":
    main()
