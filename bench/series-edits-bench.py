#!/usr/bin/env python3
"""Edits that must take one pass, beside CPython doing the same job: replace/all
with a value of another length, remove-each over strings, binaries, vectors
and hash!, removals at a series' head, a hash!'s index upkeep (change,
reverse, append, select), keys that differ by letter case only, a map
extended a pair at a time, PARSE removing inside `any`, `input` in a
filter's loop, objects made from and copies of a prototype of many fields,
garbage made beside a live heap (its first run and once the heap has
grown), and the JSON codec against Python's json. Each Vum job runs in a
process of its own and is timed inside
Vum (what it builds first left out); Python's is the best of three
in-process. Results are compared (a count or a length each) so that both
sides did the same work. With --old, a second program (say the build before
a change) runs the same jobs in the same run, for before and after.

    python3 bench/series-edits-bench.py [--program build/vum] [--old OTHER]
        [--scale 1.0] [--only NAME,...] [--growth]
"""
import argparse
import copy
import json
import os
import re
import sys
import tempfile

from edit_jobs import python_job, run_vum, vum_job
from timing import best_with_result

HERE = os.path.dirname(os.path.abspath(__file__))


def variants(n):
    """n case variants of a 17-letter word, each once."""
    word = "abcdefghijklmnopq"
    out = []
    for i in range(n):
        out.append("".join(c.upper() if (i >> k) & 1 else c for k, c in enumerate(word)))
    return out


# name: (size, Vum set-up, Vum timed body, Vum result, Python job(n) -> (set-up, body))
# The Vum parts are formatted with n; the result is printed as an integer.
JOBS = {
    "replace/all string": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'replace/all s "," ";;"',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(s.replace(",", ";;")))),
    "replace/all block": (
        256_000,
        "b: make block! {n} loop {n} / 2 [append b [1 2]]",
        "replace/all b 1 [x y]",
        "length? b",
        lambda n: (lambda: [1, 2] * (n // 2),
                   lambda b: len([y for x in b for y in (("x", "y") if x == 1 else (x,))]))),
    "remove-each string": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'remove-each c s [c = #","]',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len("".join([c for c in s if c != ","])))),
    "remove-each binary": (
        1_000_000,
        "s: make binary! {n} loop {n} / 4 [append s #{{01020304}}]",
        "remove-each c s [c = 4]",
        "length? s",
        lambda n: (lambda: bytes([1, 2, 3, 4]) * (n // 4), lambda s: len(bytes([c for c in s if c != 4])))),
    "remove-each vector": (
        1_000_000,
        "v: make vector! [0] clear v repeat i {n} [append v i]",
        "remove-each x v [odd? x]",
        "length? v",
        lambda n: (lambda: list(range(1, n + 1)), lambda v: len([x for x in v if x % 2 == 0]))),
    "remove-each hash!": (
        200_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "remove-each x h [odd? x]",
        "length? h",
        lambda n: (lambda: list(range(1, n + 1)), lambda v: len([x for x in v if x % 2 == 0]))),
    "remove head hash!": (
        64_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop {n} [remove h]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.pop(0) for _ in range(n)] and len(l))),
    "remove next hash!": (
        100_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop {n} / 2 [remove next h]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.pop(1) for _ in range(n // 2)] and len(l))),
    "remove head binary": (
        512_000,
        "b: make binary! {n} loop {n} [append b #{{01}}]",
        "loop {n} [remove b]",
        "length? b",
        lambda n: (lambda: bytearray(n), lambda b: [b.__delitem__(0) for _ in range(n)] and len(b))),
    "change hash!": (
        16_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "repeat i {n} [change at h i i + {n}] find h {n} + 1",
        "length? h",
        lambda n: (lambda: (list(range(1, n + 1)), {}),
                   lambda t: [t[0].__setitem__(i, i + n + 1) or t[1].__setitem__(i + n + 1, i) for i in range(n)]
                   and len(t[0]))),
    "reverse hash!": (
        2_000_000,
        "h: make hash! {n} repeat i {n} [append h i]",
        "loop 10 [reverse h]",
        "length? h",
        lambda n: (lambda: list(range(n)), lambda l: [l.reverse() for _ in range(10)] and len(l))),
    "append hash!": (
        1_000_000,
        "h: make hash! 0",
        "repeat i {n} [append h i]",
        "length? h",
        lambda n: (lambda: [], lambda l: [l.append(i) for i in range(n)] and len(l))),
    "select hash!": (
        1_000_000,
        "h: make hash! 0 repeat i {n} [append h i append h i]",
        "k: 0 repeat i {n} [if select h i [k: k + 1]]",
        "k",
        lambda n: (lambda: {i: i for i in range(1, n + 1)}, lambda d: sum(1 for i in range(1, n + 1) if d.get(i)))),
    "put/case variants": (
        16_000,
        'w: "abcdefghijklmnopq" vs: copy [] repeat i {n} [v: copy w repeat j 17 '
        '[if odd? shift i - 1 j - 1 [poke v j uppercase v/:j]] append vs v] m: make map! []',
        "foreach v vs [put/case m v 1]",
        "length? m",
        lambda n: (lambda: (variants(n), {}), lambda t: [t[1].__setitem__(v, 1) for v in t[0]] and len(t[1]))),
    "select/case variants": (
        16_000,
        'w: "abcdefghijklmnopq" vs: copy [] repeat i {n} [v: copy w repeat j 17 '
        '[if odd? shift i - 1 j - 1 [poke v j uppercase v/:j]] append vs v] m: make map! [] '
        "foreach v vs [put/case m v 1]",
        "k: 0 foreach v vs [if select/case m v [k: k + 1]]",
        "k",
        lambda n: (lambda: (variants(n), {v: 1 for v in variants(n)}),
                   lambda t: sum(1 for v in t[0] if t[1].get(v)))),
    "find/case variants hash!": (
        16_000,
        'w: "abcdefghijklmnopq" vs: copy [] repeat i {n} [v: copy w repeat j 17 '
        '[if odd? shift i - 1 j - 1 [poke v j uppercase v/:j]] append vs v] h: make hash! vs',
        "k: 0 foreach v vs [if find/case h v [k: k + 1]]",
        "k",
        lambda n: (lambda: (variants(n), {v: i for i, v in enumerate(variants(n))}),
                   lambda t: sum(1 for v in t[0] if v in t[1]))),
    "extend map": (
        16_000,
        "m: make map! []",
        "repeat i {n} [extend m reduce [i i]]",
        "length? m",
        lambda n: (lambda: {}, lambda d: [d.update({i: i}) for i in range(n)] and len(d))),
    "parse remove": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'parse s [any [remove "," | skip]]',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.sub(",", "", s)))),
    # PARSE edits of every shape inside a repetition, on text, binaries and
    # blocks, and long strings compared, replaced and searched.
    "parse insert": (
        400_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'parse s [any ["," insert "+" | skip]]',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.sub(",", ",+", s)))),
    "parse change": (
        400_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'parse s [any [change "," ";;" | skip]]',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.sub(",", ";;", s)))),
    "parse to remove": (
        400_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'parse s [any [to "," remove ","] to end]',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.sub(",", "", s)))),
    "parse remove paren": (
        400_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"] k: 0',
        'parse s [any [remove "," (k: k + 1) | skip]]',
        "k + length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: (lambda r: r[1] + len(r[0]))(re.subn(",", "", s)))),
    "parse remove mark": (
        400_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'parse s [any [remove "," m: | skip]]',
        "index? m",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.sub(",", "", s)) + 1)),
    "parse insert binary": (
        400_000,
        "s: make binary! {n} loop {n} / 4 [append s #{{01020304}}]",
        "parse s [any [#{{04}} insert #{{05}} | skip]]",
        "length? s",
        lambda n: (lambda: bytes([1, 2, 3, 4]) * (n // 4), lambda s: len(s.replace(b"\x04", b"\x04\x05")))),
    "parse remove block": (
        200_000,
        "b: make block! {n} loop {n} / 4 [append b [1 2 3 x]]",
        "parse b [any [remove 'x | skip]]",
        "length? b",
        lambda n: (lambda: [1, 2, 3, "x"] * (n // 4), lambda b: len([v for v in b if v != "x"]))),
    "parse insert block": (
        200_000,
        "b: make block! {n} loop {n} / 4 [append b [1 2 3 x]]",
        "parse b [any ['x insert 0 | skip]]",
        "length? b",
        lambda n: (lambda: [1, 2, 3, "x"] * (n // 4),
                   lambda b: len([y for v in b for y in ((v, 0) if v == "x" else (v,))]))),
    "parse change block": (
        200_000,
        "b: make block! {n} loop {n} / 4 [append b [1 2 3 x]]",
        "parse b [any [change 'x [y z] | skip]]",
        "length? b",
        lambda n: (lambda: [1, 2, 3, "x"] * (n // 4),
                   lambda b: len([y for v in b for y in (("y", "z") if v == "x" else (v,))]))),
    "== long strings": (
        3_200_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"] s2: copy s',
        "k: 0 loop 20 [if s == s2 [k: k + 1]]",
        "k",
        lambda n: (lambda: ("abc," * (n // 4), "".join(["abc,"] * (n // 4))),
                   lambda t: sum(1 for _ in range(20) if t[0] == t[1]))),
    "< long strings": (
        3_200_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"] s2: copy s poke s2 {n} #"-"',
        "k: 0 loop 20 [if s2 < s [k: k + 1]]",
        "k",
        lambda n: (lambda: ("abc," * (n // 4), "abc," * (n // 4 - 1) + "abc-"),
                   lambda t: sum(1 for _ in range(20) if t[1] < t[0]))),
    "= long strings by case": (
        3_200_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"] s2: uppercase copy s',
        "k: 0 loop 20 [if s = s2 [k: k + 1]]",
        "k",
        lambda n: (lambda: ("abc," * (n // 4), "ABC," * (n // 4)),
                   lambda t: sum(1 for _ in range(20) if t[0].casefold() == t[1].casefold()))),
    "replace/all same length": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'replace/all s "," ";"',
        "length? s",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(s.replace(",", ";")))),
    "parse some thru": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'k: either parse s [some [thru ","]] [{n} / 4] [0]',
        "k",
        lambda n: (lambda: "abc," * (n // 4), lambda s: s.count(","))),
    "parse alternatives": (
        1_000_000,
        's: make string! {n} loop {n} / 4 [append s "abc,"]',
        'k: either parse s [any ["bc," | "x" | skip]] [{n} / 4] [0]',
        "k",
        lambda n: (lambda: "abc," * (n // 4), lambda s: len(re.findall("bc,|x", s)))),
    "make from prototype": (
        10_000,
        'spec: make block! 2 * {n} repeat i {n} [append spec to-set-word rejoin ["f" i] append spec i] '
        'proto: make object! spec',
        "loop 100 [o: make proto []]",
        "length? words-of o",
        lambda n: (lambda: prototype(n), lambda p: len(vars([copy.copy(p) for _ in range(100)][-1])))),
    "copy prototype": (
        10_000,
        'spec: make block! 2 * {n} repeat i {n} [append spec to-set-word rejoin ["f" i] append spec i] '
        'proto: make object! spec',
        "loop 100 [o: copy proto]",
        "length? words-of o",
        lambda n: (lambda: prototype(n), lambda p: len(vars([copy.copy(p) for _ in range(100)][-1])))),
    # Garbage made beside n live blocks: the collector's pacing follows the
    # live heap, so the cost of each garbage block should not.
    "garbage beside live": (
        500_000,
        "live: make block! {n} loop {n} [append/only live make block! 2]",
        "loop 3000000 [make block! 2]",
        "length? live",
        lambda n: (lambda: [[None, None] for _ in range(n)], garbage_beside)),
    # The same once the heap has grown to its working size: the first job
    # also pays, once, for the pages of the room the pacing gives beside a
    # live heap (half its size), which the system hands out page by page.
    "garbage beside live (warm)": (
        500_000,
        "live: make block! {n} loop {n} [append/only live make block! 2] loop {n} [make block! 2]",
        "loop 3000000 [make block! 2]",
        "length? live",
        lambda n: (lambda: [[None, None] for _ in range(n)], garbage_beside)),
    # The JSON codec: records, a long string with escapes, deep nesting,
    # against Python's json (its C scanner and encoder).
    "load-json records": (
        30_000,
        r'jt: make string! {n} * 120 append jt "[" repeat i {n} [append jt rejoin ["{{^"id^":" i '
        r'",^"name^":^"alpha \^"beta\^"^",^"score^":1.5,^"tags^":[^"x^",^"y^"],^"active^":true,'
        r'^"parent^":null,^"pos^":{{^"x^":-3,^"y^":0.25}}}},"]] change back tail jt "]"',
        "d: load-json jt",
        "length? d",
        lambda n: (lambda: "[" + ",".join(
            '{"id":%d,"name":"alpha \\"beta\\"","score":1.5,"tags":["x","y"],"active":true,'
            '"parent":null,"pos":{"x":-3,"y":0.25}}' % i for i in range(1, n + 1)) + "]",
            lambda t: len(json.loads(t)))),
    "to-json escapes": (
        1_000_000,
        r's: make string! {n} loop {n} / 4 [append s {{a"\^/}}]',
        "j: to-json s",
        "length? j",
        lambda n: (lambda: 'a"\\\n' * (n // 4), lambda s: len(json.dumps(s)))),
    "load-json deep": (
        200_000,
        'd: rejoin [append/dup copy "" "[" 400 "1" append/dup copy "" "]" 400] '
        'jt: copy "[" loop {n} / 800 [append jt d append jt ","] change back tail jt "]"',
        "v: load-json jt",
        "length? v",
        lambda n: (lambda: "[" + ",".join(["[" * 400 + "1" + "]" * 400] * (n // 800)) + "]",
                   lambda t: len(json.loads(t)))),
}


class Prototype:
    pass


def prototype(n):
    p = Prototype()
    for i in range(1, n + 1):
        setattr(p, f"f{i}", i)
    return p


def garbage_beside(live):
    for _ in range(3_000_000):
        [None, None]
    return len(live)


GROWTH = ["parse insert", "parse change", "parse to remove", "parse remove paren", "parse remove mark",
          "parse insert binary", "parse remove block", "parse insert block", "parse change block",
          "== long strings", "< long strings", "= long strings by case", "replace/all same length",
          "parse some thru", "parse alternatives", "load-json records", "to-json escapes", "load-json deep",
          "make from prototype", "copy prototype", "garbage beside live", "garbage beside live (warm)"]


def input_jobs(programs, lines):
    """`input` in a filter's loop against `read/lines` of the same piped
    file, and Python's loop over its standard input."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for i in range(lines):
            f.write(f"line {i} " + "x" * (i % 41) + "\n")
        path = f.name
    try:
        loops = {
            "input": "n: 0 t: now/precise while [l: input] [n: n + length? l]",
            "read/lines": "n: 0 t: now/precise foreach l read/lines %/dev/stdin [n: n + length? l]",
        }
        rows = []
        for program in programs:
            times = {}
            for name, loop in loops.items():
                script = "Vum []\n" + loop + "\nprint [to float! difference now/precise t n]\n"
                times[name] = run_vum(program, script, stdin=path)
            rows.append(times)

        def python_loop():
            total = 0
            with open(path, "r", encoding="utf-8", newline=None) as stream:
                for line in stream:
                    total += len(line.rstrip("\n"))
            return total
        py, total = best_with_result(python_loop, runs=3)
        return rows, py, total
    finally:
        os.unlink(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "vum"))
    ap.add_argument("--old", help="a second program run on the same jobs (before a change)")
    ap.add_argument("--scale", type=float, default=1.0, help="sizes times this")
    ap.add_argument("--only", help="comma-separated job names (and 'input')")
    ap.add_argument("--growth", action="store_true", help="this wave's jobs at n and 4n")
    a = ap.parse_args()
    names = list(JOBS) + ["input"]
    if a.only:
        names = [s.strip() for s in a.only.split(",")]
    programs = [a.program] + ([a.old] if a.old else [])
    head = f"{'job':<26} {'N':>9} {'Python s':>9} {'Vum s':>9} {'ratio':>8}"
    if a.old:
        head += f" {'old s':>9} {'old ratio':>9}"
    print(head)
    for name in names:
        if name == "input":
            lines = max(1, int(400_000 * a.scale))
            rows, py, total = input_jobs(programs, lines)
            for label in ("input", "read/lines"):
                line = f"{label + ' (piped)':<26} {lines:>9} {py:>9.4f}"
                for row in rows:
                    seconds, result = row[label]
                    if result != total:
                        sys.exit(f"{label}: {result} characters, Python {total}")
                    line += f" {seconds:>9.4f} {seconds / py:>8.1f}"
                print(line)
            for program, row in zip(programs, rows):
                print(f"{'  input / read/lines':<26} {'':>9} {'':>9} "
                      f"{row['input'][0] / row['read/lines'][0]:>9.2f}  ({program})")
            continue
        # The jobs of this wave run at n and 4n: their growth shows too.
        for times in (1, 4) if name in GROWTH and a.growth else (1,):
            n = max(1, int(JOBS[name][0] * a.scale * times))
            py, expected = python_job(JOBS, name, n)
            line = f"{name:<26} {n:>9} {py:>9.4f}"
            for program in programs:
                seconds, result = vum_job(program, JOBS, name, n)
                if result != expected:
                    sys.exit(f"{name}: Vum gave {result}, Python {expected}")
                line += f" {seconds:>9.4f} {seconds / py:>8.1f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
