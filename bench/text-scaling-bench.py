#!/usr/bin/env python3
"""How the cost of measuring, laying out and typing text grows with its
size: each case timed at a size and at four times it, in one run of one
program, headless. A cost in proportion to the size shows a ratio near 4
(for typing, a key's cost near 1 whatever the text); a cost that grows with
the square shows 16. Beside them, a line of tabs against a line of the same
length without: within a few times it.

Cases: `size-text` of a text face holding a line of N tabs, and of one
holding N lines; `rtd-layout` of N runs; `size-text` of a rich-text face of
N lines, and of one unbroken word of N characters; a text-list given an
item and shown, N times; an area and a field shown holding a line of N
tabs, and a key typed into the area; a key typed into an area holding one
line of N bytes, and into a field of N characters.

    python3 bench/text-scaling-bench.py [--program build/vum] [--scale 1]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_run  # noqa: E402

SCRIPT = """
timed: func [code /local t] [t: now/precise do code to float! difference now/precise t]
; A case that times itself (the keys typed, not the window made) gives
; its own time.
own-or-timed: func [code /local t r] [t: now/precise r: do code either float? :r [r] [to float! difference now/precise t]]
best: func [code /local b] [b: none loop 3 [b: either b [min b own-or-timed code] [own-or-timed code]] b]
report: func [label n code1 code4 /local a b] [
    a: best code1  b: best code4
    print rejoin [label "|" n "|" a "|" b]
]
tabbed: func [n] [append/dup copy "" "x^-" n]
untabbed: func [n] [append/dup copy "" "xy" n]
lines: func [n /local s] [s: make string! n * 10  loop n [append s "hello wor^/"]  s]
runs: func [n /local b] [b: make block! n * 4  loop n [append b reduce ['b "ab" /b "cd"]]  b]
f: make face! [type: 'text]
n: {tabs}
report "size-text, a line of N tabs" n [size-text/with f tabbed n] [size-text/with f tabbed 4 * n]
a: best [size-text/with f tabbed 4 * n]  b: best [size-text/with f untabbed 4 * n]
print rejoin ["a line of 4N tabs against the same length without|" n "|" b "|" a]
n: {lines}
report "size-text, N lines" n [size-text/with f lines n] [size-text/with f lines 4 * n]
n: {runs}
report "rtd-layout, N runs" n [rtd-layout runs n] [rtd-layout runs 4 * n]
n: {rich}
rich: func [s] [make face! [type: 'rich-text size: 400x400 text: s data: [1x3 bold]]]
report "size-text of a rich-text face, N lines" n [size-text rich lines n] [size-text rich lines 4 * n]
n: {word}
report "size-text of a rich-text face, a word of N characters" n
    [size-text rich append/dup copy "" "x" n] [size-text rich append/dup copy "" "x" 4 * n]
n: {items}
listed: func [n /local tl] [
    view/no-wait layout [tl: text-list 300x300 data []]
    t: timed [repeat i n [append tl/data form i  show tl]]
    unview
    t
]
report "a text-list given an item and shown, N times" n [listed n] [listed 4 * n]
n: {typed}
typing: func [type text /local w a t] [
    w: view/no-wait layout compose [a: (type) 600x300 (text)]
    gui-test/mouse 'click 20x20
    t: timed [loop 20 [gui-test/type "x"]]
    unview
    t / 20
]
long-line: func [n] [append/dup copy "" "abcdefgh " to integer! n / 9]
n: {tabbed}
shown: func [type n /local s w t] [
    s: append/dup copy "" "x^-" n
    t: timed [w: view/no-wait layout compose [a: (type) 600x300 s]]
    unview
    t
]
report "an area shown holding a line of N tabs" n [shown 'area n] [shown 'area 4 * n]
report "a field shown holding N tabs" n [shown 'field n] [shown 'field 4 * n]
report "a key typed into an area of a line of N tabs" n [typing 'area tabbed n] [typing 'area tabbed 4 * n]
n: {typed}
report "a key typed into an area of one line of N bytes" n [typing 'area long-line n] [typing 'area long-line 4 * n]
report "a key typed into a field of N characters" n [typing 'field long-line n] [typing 'field long-line 4 * n]
"""

SIZES = {"tabs": 5000, "lines": 6400, "runs": 2000, "rich": 1600, "word": 8000, "items": 2000, "tabbed": 5000, "typed": 24000}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "vum"))
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies every size")
    args = ap.parse_args()
    script = SCRIPT
    for key, size in SIZES.items():
        script = script.replace("{" + key + "}", str(max(1, int(size * args.scale))))
    run = headless_run.run_script(args.program, script, timeout=1800)
    if run.returncode != 0:
        sys.stderr.write(run.stdout + run.stderr)
        return 1
    print(f"{'case':<58} {'N':>7} {'at N':>10} {'at 4N':>10} {'ratio':>6}")
    for line in run.stdout.splitlines():
        label, n, a, b = line.split("|")
        a, b = float(a), float(b)
        print(f"{label:<58} {n:>7} {a:>10.4f} {b:>10.4f} {b / a if a > 0 else float('inf'):>6.1f}")
    if run.stderr:
        sys.stderr.write(run.stderr)
        print(f"standard error: {len(run.stderr.splitlines())} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
