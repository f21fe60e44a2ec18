#!/usr/bin/env python3
"""The terminal console's line editor on long lines, under a
pseudo-terminal: a line of N characters and one of 4N pasted at the prompt
and run, at the line's end and into its middle (before a tail of 3,000),
plain and with a combining mark after every letter; and 50 keys typed one
at a time into a line of N letters with marks and one of 4N. For each, the
time from the paste (or the first key) to the result and the bytes written
to the terminal; the ratio of 4N to N is 4 for a paste whose cost is in
proportion to the line, and 1 for keys whose cost is in proportion to what
they change. `--old` runs a second build in the same run.

    python3 bench/terminal-paste-bench.py --program build/vum [--old OTHER] [--plain N] [--marks N]
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from pty_console import Console  # noqa: E402

MARKED = "e\u0301"
TAIL = 3000
KEYS = 50


def run(program, what, letters, marks):
    """Seconds and bytes written for one case, or (None, None)."""
    letter = MARKED if marks else "a"
    with tempfile.TemporaryDirectory() as config:
        console = Console(program, config)
        try:
            console.wait_for(">> ")
            console.wait_until(console.editing)
            head = f'print length? "{letter * letters}" '
            if what == "keys":
                console.write(f'print length? "{letter * letters}"\x1b[D')
                console.wait_for(letter * 5 + '"')
                since = len(console.seen)
                start = time.perf_counter()
                for _ in range(KEYS):
                    at = len(console.seen)
                    console.write("x")
                    console.wait_until(lambda: "x" in console.text(at), timeout=600)
                console.write("\r")
                printed = f"\r\n{letters * len(letter) + KEYS}\r\n>> "
            else:
                tail = f'print length? "{"b" * TAIL}"' if what == "middle" else ""
                since = len(console.seen)
                start = time.perf_counter()
                console.write(tail + "\x01" + head + "\r" if tail else head + "\r")
                printed = f"\r\n{letters * len(letter)}\r\n" + (f"{TAIL}\r\n" if tail else "") + ">> "
            if not console.wait_for(printed, since, timeout=600):
                return None, None
            return time.perf_counter() - start, len(console.seen) - since
        finally:
            console.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--old", help="a second build, run beside it")
    ap.add_argument("--plain", type=int, default=25000, help="N for the plain lines")
    ap.add_argument("--marks", type=int, default=2500, help="N for the lines with marks")
    args = ap.parse_args()
    builds = [("this", args.program)] + ([("old", args.old)] if args.old else [])
    print(f"{'build':6} {'case':14} {'N':>7} {'s':>8} {'bytes':>10} {'4N s':>8} {'4N bytes':>10} {'ratio s':>8} {'ratio B':>8}")
    cases = [("end", "plain", args.plain, False), ("end", "marks", args.marks, True),
             ("middle", "plain", args.plain, False), ("middle", "marks", args.marks, True),
             ("keys", "marks", args.marks, True)]
    for name, program in builds:
        for what, kind, n, marks in cases:
            label = f"{what} {kind}"
            s1, b1 = run(program, what, n, marks)
            s4, b4 = run(program, what, 4 * n, marks)
            if None in (s1, s4):
                print(f"{name:6} {label:14} {n:>7} did not finish", flush=True)
                continue
            print(f"{name:6} {label:14} {n:>7} {s1:8.3f} {b1:>10} {s4:8.3f} {b4:>10} {s4 / s1:8.1f} {b4 / b1:8.1f}",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
