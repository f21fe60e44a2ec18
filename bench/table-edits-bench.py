#!/usr/bin/env python3
"""map! and hash! work that must grow as the data does, each job at n and
4n in one run beside CPython doing the same: repeated keys in `make map!`,
a map literal and `load-json`; the next equal value found again and again
in a hash! and `replace/all` on one; lookups of keys alike but for case
without /case; inserts before a hash!'s tail, and its reverse, copy,
copy/part and sort, a map's = and copy. Each Vum job runs in a process of
its own and is timed inside Vum (what it builds first left out); Python's is
the best of three in-process. Results are compared (a count or a length) so
that both sides did the same work. "growth" is the time at 4n over the time
at n: about 4 when the work follows n, about 16 when it follows n squared.
With --old, a second program (say the build before a change) runs the same
jobs in the same run.

    python3 bench/table-edits-bench.py [--program build/vum] [--old OTHER]
        [--scale 1.0] [--only NAME,...]
"""
import argparse
import json
import os
import sys

from edit_jobs import python_job, vum_job

HERE = os.path.dirname(os.path.abspath(__file__))


def variants(n):
    """n case variants of a 17-letter word, each once."""
    word = "abcdefghijklmnopq"
    return ["".join(c.upper() if (i >> k) & 1 else c for k, c in enumerate(word)) for i in range(n)]


VARIANTS_VUM = ('w: "abcdefghijklmnopq" vs: copy [] repeat i {n} [v: copy w repeat j 17 '
                '[if odd? shift i - 1 j - 1 [poke v j uppercase v/:j]] append vs v]')


def fold_dict(words):
    d = {}
    for i, w in enumerate(words):
        d.setdefault(w.casefold(), i)
    return d


# name: (n, Vum set-up, Vum timed body, Vum result, Python job(n) -> (set-up, body))
JOBS = {
    "make map! repeats": (
        20_000,
        "b: make block! 2 * {n} loop {n} [append b [k 1]]",
        "m: make map! b",
        "length? m",
        lambda n: (lambda: [("k", 1)] * n, lambda b: len(dict(b)))),
    "map literal repeats": (
        20_000,
        's: make string! 4 * {n} append s "#[" loop {n} [append s "k 1 "] append s "]"',
        "m: load s",
        "length? m",
        lambda n: (lambda: [("k", 1)] * n, lambda b: len(dict(b)))),
    "load-json repeats": (
        20_000,
        's: make string! 8 * {n} append s "{{" loop {n} - 1 [append s {{"k":1,}}] append s {{"k":1}} append s "}}"',
        "m: load-json s",
        "length? m",
        lambda n: (lambda: "{" + ",".join(['"k":1'] * n) + "}", lambda s: len(json.loads(s)))),
    "next equal hash!": (
        32_000,
        "h: make hash! {n} loop {n} [append h 1]",
        "k: 0 f: h while [f: find f 1] [k: k + 1 f: next f]",
        "k",
        lambda n: (lambda: [1] * n, lambda l: next_equal(l, 1))),
    "replace/all hash!": (
        40_000,
        "h: make hash! {n} loop {n} / 2 [append h [1 2]]",
        "replace/all h 1 3",
        "length? h",
        lambda n: (lambda: [1, 2] * (n // 2), lambda l: len([3 if x == 1 else x for x in l]))),
    "find variants hash!": (
        8_000,
        VARIANTS_VUM + " h: make hash! vs",
        "k: 0 foreach v vs [if find h v [k: k + 1]]",
        "k",
        lambda n: (lambda: (variants(n), fold_dict(variants(n))),
                   lambda t: sum(1 for v in t[0] if v.casefold() in t[1]))),
    "select variants hash!": (
        8_000,
        VARIANTS_VUM + " h: make hash! 2 * {n} foreach v vs [append h v append h 1]",
        "k: 0 foreach v vs [if select h v [k: k + 1]]",
        "k",
        lambda n: (lambda: (variants(n), fold_dict(variants(n))),
                   lambda t: sum(1 for v in t[0] if v.casefold() in t[1]))),
    "insert middle hash!": (
        64_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "repeat i {n} / 4 [insert at h to integer! (length? h) / 2 i]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.insert(len(l) // 2, i) for i in range(n // 4)] and len(l))),
    "reverse hash!": (
        1_000_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop 10 [reverse h]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.reverse() for _ in range(10)] and len(l))),
    "copy hash!": (
        1_000_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop 10 [c: copy h]",
        "length? c",
        lambda n: (lambda: list(range(n)), lambda l: len([l.copy() for _ in range(10)][-1]))),
    "copy/part hash!": (
        1_000_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop 10 [c: copy/part next h {n} / 2]",
        "length? c",
        lambda n: (lambda: list(range(n)), lambda l: len([l[1:1 + n // 2] for _ in range(10)][-1]))),
    "sort sorted hash!": (
        1_000_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop 10 [sort h]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.sort() for _ in range(10)] and len(l))),
    "map =": (
        500_000,
        "m: make map! {n} repeat i {n} [put m i i] c: copy m",
        "k: 0 loop 10 [if m = c [k: k + 1]]",
        "k",
        lambda n: (lambda: ({i: i for i in range(n)}, {i: i for i in range(n)}),
                   lambda t: sum(1 for _ in range(10) if t[0] == t[1]))),
    "map copy": (
        500_000,
        "m: make map! {n} repeat i {n} [put m i i]",
        "loop 10 [c: copy m]",
        "length? c",
        lambda n: (lambda: {i: i for i in range(n)}, lambda d: len([d.copy() for _ in range(10)][-1]))),
}


def next_equal(l, v):
    k, i = 0, -1
    try:
        while True:
            i = l.index(v, i + 1)
            k += 1
    except ValueError:
        return k


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--old", help="a second program run on the same jobs (before a change)")
    ap.add_argument("--scale", type=float, default=1.0, help="sizes times this")
    ap.add_argument("--only", help="comma-separated job names")
    a = ap.parse_args()
    names = [s.strip() for s in a.only.split(",")] if a.only else list(JOBS)
    programs = [a.program] + ([a.old] if a.old else [])
    head = f"{'job':<22} {'n':>8} {'Python n':>9} {'Python 4n':>9}"
    for label in ["Vum"] + (["old"] if a.old else []):
        head += f" {label + ' n':>9} {label + ' 4n':>9} {'growth':>6} {'ratio':>6}"
    print(head)
    for name in names:
        n = max(4, int(JOBS[name][0] * a.scale))
        py = [python_job(JOBS, name, size) for size in (n, 4 * n)]
        line = f"{name:<22} {n:>8} {py[0][0]:>9.4f} {py[1][0]:>9.4f}"
        for program in programs:
            times = []
            for size, (_, expected) in zip((n, 4 * n), py):
                seconds, result = vum_job(program, JOBS, name, size)
                if result != expected:
                    sys.exit(f"{name} at {size}: Vum gave {result}, Python {expected}")
                times.append(seconds)
            # The ratio to Python is taken at 4n, where start-up noise counts least.
            line += f" {times[0]:>9.4f} {times[1]:>9.4f} {times[1] / times[0]:>6.1f} {times[1] / py[1][0]:>6.1f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
